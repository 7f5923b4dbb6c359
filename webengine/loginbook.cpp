#include "loginbook.h"

#include <QEventLoop>

std::optional<Login> LoginBook::loginFor(const LoginRequest &request)
{
    const QString key =
        (request.proxy ? QStringLiteral("proxy ") : QString()) + request.site + QLatin1Char('\n') + request.realm;
    // Another page of the same site is asking the user: its answer is this
    // page's too. (The engine asks from its own event loop turns, so the
    // prompt's loop delivers the others' questions here.)
    while (m_asking.contains(key)) {
        QEventLoop wait;
        connect(this, &LoginBook::answered, &wait, [&](const QString &done) {
            if (done == key)
                wait.quit();
        });
        wait.exec();
    }
    if (m_declined.contains(key))
        return std::nullopt;
    if (!request.refused) {
        const auto known = m_logins.constFind(key);
        if (known != m_logins.cend())
            return *known;
    }
    m_logins.remove(key);
    if (!m_prompt)
        return std::nullopt;
    m_asking.insert(key);
    const std::optional<Login> login = m_prompt(request);
    m_asking.remove(key);
    if (login)
        m_logins.insert(key, *login);
    else
        m_declined.insert(key);
    Q_EMIT answered(key);
    return login;
}
