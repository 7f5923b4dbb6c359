#pragma once

#include "login.h"

#include <QDialog>

#include <functional>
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

// Shows the dialog without waiting for the user or holding up the window:
// reply gets the login once the user presses OK, or none once the dialog is
// cancelled or closed. Returns the dialog, which goes once answered.
LoginDialog *openLoginDialog(QWidget *parent, const LoginRequest &request,
                             std::function<void(std::optional<Login>)> reply);
