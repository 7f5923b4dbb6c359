#pragma once

#include <QString>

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
};
