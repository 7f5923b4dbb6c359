#pragma once

#include <QString>
#include <QUrl>

// A site (or a proxy) asks who the user is before it answers.
struct LoginRequest
{
    // host or host:port, as the user knows the site.
    QString site;
    QString realm;
    bool proxy = false;
    // The last answer given for this site and realm was refused.
    bool refused = false;
};

// The user's answer; kept in memory for the session only.
struct Login
{
    QString user;
    QString password;
    friend bool operator==(const Login &, const Login &) = default;
};

// The site a login is asked for, as the user knows it: host, or host:port
// when the address names a port.
inline QString loginSiteOf(const QUrl &url)
{
    return url.port() < 0 ? url.host() : QStringLiteral("%1:%2").arg(url.host()).arg(url.port());
}
