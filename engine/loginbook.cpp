#include "loginbook.h"

#include <QPointer>

#include <algorithm>

QString LoginBook::keyOf(const LoginRequest &request)
{
    return (request.proxy ? QStringLiteral("proxy ") : QString()) + request.site + QLatin1Char('\n') + request.realm;
}

bool LoginBook::askingFor(const QString &site) const
{
    const QString prefix = site + QLatin1Char('\n');
    for (const QString &key : m_asking) {
        if (key.startsWith(prefix))
            return true;
    }
    return false;
}

void LoginBook::loadEnded()
{
    m_loads = std::max(0, m_loads - 1);
    if (m_loads > 0)
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_loads <= 0)
                forgetDeclined();
        },
        Qt::QueuedConnection);
}

LoginBook::Decision LoginBook::decide(const LoginRequest &request)
{
    const QString key = keyOf(request);
    if (request.refused) {
        // The login sent last is wrong: it is not sent again, and the user
        // is asked afresh.
        const auto known = m_logins.find(key);
        if (known != m_logins.end()) {
            m_refused[key].append(*known);
            m_logins.erase(known);
        }
    }
    if (const auto known = m_logins.constFind(key); known != m_logins.cend())
        return Decision{Decision::Kind::Send, *known};
    if (m_declined.contains(key) || !m_asker)
        return Decision{};
    if (!m_asking.contains(key)) {
        m_asking.insert(key);
        // Never from inside the engine's call: the engine does no other work
        // until it returns.
        QMetaObject::invokeMethod(
            this, [this, request] { ask(request); }, Qt::QueuedConnection);
    }
    return Decision{Decision::Kind::Wait, {}};
}

void LoginBook::ask(const LoginRequest &request)
{
    if (!m_asker) {
        onReply(request, std::nullopt);
        return;
    }
    // The reply may come after the book is gone (a dialog left open at exit).
    m_asker(request, [book = QPointer<LoginBook>(this), request](std::optional<Login> login) {
        if (book)
            book->onReply(request, std::move(login));
    });
}

void LoginBook::onReply(const LoginRequest &request, std::optional<Login> login)
{
    const QString key = keyOf(request);
    // Answered already.
    if (!m_asking.contains(key))
        return;
    // An empty answer is no answer: nothing typed is ever sent.
    if (login && login->user.isEmpty())
        login.reset();
    if (login && m_refused.value(key).contains(*login)) {
        // The same login the site refused: asked again rather than sent.
        LoginRequest again = request;
        again.refused = true;
        QMetaObject::invokeMethod(
            this, [this, again] { ask(again); }, Qt::QueuedConnection);
        return;
    }
    m_asking.remove(key);
    if (login)
        m_logins.insert(key, *login);
    else
        m_declined.insert(key);
    Q_EMIT answered(key, login.has_value());
}
