#pragma once

#include "login.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>

#include <functional>
#include <optional>

// The logins the user gave during the session, per site and realm, so that a
// list of pages behind one login asks once. Kept in memory only, never written
// anywhere.
//
// The engine's question is answered at once, never by waiting for the user:
// with a login already given, by giving up while the user is asked, or by
// giving up for good. The user is asked once per site and realm, on a later
// turn of the event loop; the pages that met the question wait for the answer
// (answered()) and then load again, or end as refused.
class LoginBook : public QObject
{
    Q_OBJECT

public:
    // The user's answer to one question; none when declined.
    using Reply = std::function<void(std::optional<Login>)>;
    // Asks the user, who answers through reply, at once or later.
    using Asker = std::function<void(const LoginRequest &, Reply)>;

    struct Decision
    {
        enum class Kind {
            // Send this login.
            Send,
            // Give up for now: the user is being asked; answered() tells.
            Wait,
            // Give up: no login is to be sent.
            GiveUp,
        };
        Kind kind = Kind::GiveUp;
        Login login;
    };

    explicit LoginBook(QObject *parent = nullptr) : QObject(parent) {}

    // With none, no credentials are ever sent.
    void setAsker(Asker asker) { m_asker = std::move(asker); }

    static QString keyOf(const LoginRequest &request);
    // The engine's question, answered at once.
    Decision decide(const LoginRequest &request);
    // The user is being asked for this site and realm.
    bool asking(const QString &key) const { return m_asking.contains(key); }
    // For any realm of this site (a proxy's questions aside).
    bool askingFor(const QString &site) const;
    bool askingAny() const { return !m_asking.isEmpty(); }
    // The loads that met a declined login are over: the next ones may ask again.
    void forgetDeclined() { m_declined.clear(); }
    // A page's load began, or ended (a page waiting for the login is still in
    // its load). Once none is under way on a turn of the event loop (the
    // engine starts the next pages from a completion), declined sites are
    // forgotten.
    void loadBegan() { ++m_loads; }
    void loadEnded();

Q_SIGNALS:
    // The user answered the question for key: given, or declined.
    void answered(const QString &key, bool given);

private:
    void ask(const LoginRequest &request);
    void onReply(const LoginRequest &request, std::optional<Login> login);

    Asker m_asker;
    QHash<QString, Login> m_logins;
    // Logins a site turned down: never sent to it again.
    QHash<QString, QList<Login>> m_refused;
    QSet<QString> m_asking;
    // Sites and realms the user declined to log in to, while their pages load.
    QSet<QString> m_declined;
    int m_loads = 0;
};
