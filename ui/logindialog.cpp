/*
 * Builds a small form that asks for a user name and password and hands the answer to a callback
 * instead of blocking the caller. The constructor lays out the texts taken from the request and
 * ties the OK button to the user name field; login() reads both fields as they stand at that
 * moment. openLoginDialog() shows the form without modality and turns the dialog's finished signal
 * into a call of reply, with a login or with nothing.
 */
#include "logindialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

LoginDialog::LoginDialog(const LoginRequest &request, QWidget *parent)
    : QDialog(parent), eUtilisateur(new QLineEdit(this)), eMotDePasse(new QLineEdit(this))
{
    setObjectName(QStringLiteral("LoginDialog"));
    setWindowTitle(QStringLiteral("Identification"));
    auto *column = new QVBoxLayout(this);

    // The site's own words are shown as text, never as markup.
    const QString who = request.proxy ? QStringLiteral("Le proxy %1 demande une identification.")
                                      : QStringLiteral("Le site %1 demande une identification.");
    auto *lSite = new QLabel(who.arg(request.site), this);
    lSite->setObjectName(QStringLiteral("lSite"));
    lSite->setTextFormat(Qt::PlainText);
    column->addWidget(lSite);
    if (!request.realm.isEmpty()) {
        auto *lRealm = new QLabel(QStringLiteral("Domaine : « %1 »").arg(request.realm), this);
        lRealm->setObjectName(QStringLiteral("lRealm"));
        lRealm->setTextFormat(Qt::PlainText);
        lRealm->setWordWrap(true);
        column->addWidget(lRealm);
    }
    if (request.refused) {
        auto *lRefused = new QLabel(QStringLiteral("L'identification précédente a été refusée."), this);
        lRefused->setObjectName(QStringLiteral("lRefused"));
        column->addWidget(lRefused);
    }

    auto *form = new QFormLayout;
    eUtilisateur->setObjectName(QStringLiteral("eUtilisateur"));
    eMotDePasse->setObjectName(QStringLiteral("eMotDePasse"));
    eMotDePasse->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Nom d'utilisateur :"), eUtilisateur);
    form->addRow(QStringLiteral("Mot de passe :"), eMotDePasse);
    column->addLayout(form);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Annuler"));
    // An empty answer is no answer: OK needs a user name.
    QPushButton *ok = buttons->button(QDialogButtonBox::Ok);
    // textChanged fires only when the text changes, so the button must start disabled to match the
    // field, which starts empty.
    ok->setEnabled(false);
    connect(eUtilisateur, &QLineEdit::textChanged, ok, [ok](const QString &user) { ok->setEnabled(!user.isEmpty()); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
}

Login LoginDialog::login() const
{
    return Login{eUtilisateur->text(), eMotDePasse->text()};
}

LoginDialog *openLoginDialog(QWidget *parent, const LoginRequest &request,
                             std::function<void(std::optional<Login>)> reply)
{
    auto *dialog = new LoginDialog(request, parent);
    // The dialog deletes itself after closing, so the returned pointer must not be kept beyond the
    // answer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::NonModal);
    // Cancel, Escape and the window's close button all end here with a result other than Accepted,
    // and so reply with nothing. The deletion waits for the event loop, which is why the fields
    // can still be read.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, reply = std::move(reply)](int result) {
        // accept() can be called without the OK button, so the user name is checked again.
        if (result == QDialog::Accepted && !dialog->login().user.isEmpty())
            reply(dialog->login());
        else
            reply(std::nullopt);
    });
    dialog->show();
    return dialog;
}
