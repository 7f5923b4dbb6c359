#pragma once

#include "login.h"

#include <QDialog>

#include <optional>

class QLineEdit;

// Asks for the user name and password a site (or a proxy) wants, naming the
// site and its realm. The password is never shown.
class LoginDialog : public QDialog
{
    Q_OBJECT

public:
    LoginDialog(const LoginRequest &request, QWidget *parent = nullptr);

    Login login() const;
    QLineEdit *userField() const { return eUtilisateur; }
    QLineEdit *passwordField() const { return eMotDePasse; }

private:
    QLineEdit *eUtilisateur;
    QLineEdit *eMotDePasse;
};

// Shows the dialog and waits for the user: the login, or none when cancelled.
std::optional<Login> askLogin(QWidget *parent, const LoginRequest &request);
