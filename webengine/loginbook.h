#pragma once

#include "login.h"

#include <QHash>
#include <QObject>
#include <QSet>

#include <functional>
#include <optional>

// The logins the user gave during the session, per site and realm, so that a
// list of pages behind one login asks once. Kept in memory only, never written
// anywhere. Several pages may ask at once: the user is asked once per site and
// realm, the other pages wait for that answer.
class LoginBook : public QObject
{
    Q_OBJECT

public:
    using Prompt = std::function<std::optional<Login>(const LoginRequest &)>;

    // Asks the user; with none, no credentials are ever sent.
    void setPrompt(Prompt prompt) { m_prompt = std::move(prompt); }

    // The login to answer request with; empty to give up. refused: the site
    // turned down the login answered last in this load.
    std::optional<Login> loginFor(const LoginRequest &request);
    // The loads that met a declined login are over: the next ones may ask again.
    void forgetDeclined() { m_declined.clear(); }

Q_SIGNALS:
    void answered(const QString &key);

private:
    Prompt m_prompt;
    QHash<QString, Login> m_logins;
    QSet<QString> m_asking;
    // Sites and realms the user declined to log in to, while their pages load.
    QSet<QString> m_declined;
};
