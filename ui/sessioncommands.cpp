/*
 * startSession gives the SessionKeeper the journal folder and a callback that asks whether to
 * restore, then connects two widgets so that their edits are reported to it. The remaining methods
 * hand capture, restore and journal access straight to m_session, which must exist before any of
 * them is called.
 */
#include "ufVimbrel.h"

#include "sessionjournal.h"
#include "sessionkeeper.h"
#include "spinedit.h"

#include <QCheckBox>
#include <QLocale>
#include <QMessageBox>

// The session a bad end left behind, offered in French; the session itself is
// the SessionKeeper's.

void TfVimbrel::startSession()
{
    const auto offer = [this](const Session &session) {
        int pages = 0;
        // The comparison adds 1 or 0: of three pages with one Closed, the question announces 2.
        for (const Session::Page &page : session.pages)
            pages += page.state != Session::Page::State::Closed;
        const QString when = QLocale().toString(session.written.toLocalTime(), QStringLiteral("dd/MM/yyyy à HH:mm:ss"));
        const QString question = QStringLiteral("Le programme ne s'est pas fermé normalement. Rétablir la dernière "
                                                "session, enregistrée le %1 : %2 pages, %3 entrées dans les listes ?")
                                     .arg(when)
                                     .arg(pages)
                                     .arg(session.permanent.size() + session.provisional.size());
        if (m_services.askYesNo)
            return m_services.askYesNo(question);
        return QMessageBox::question(this, windowTitle(), question, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::Yes)
               == QMessageBox::Yes;
    };
    // Read before start(), to tell a journal opened by this call from one already there. Without
    // it, a second call would connect the widgets again and each edit would be reported twice.
    const bool started = m_session->journal() != nullptr;
    m_session->start(m_services.journalFolder, offer);
    // Without a journal after start(), the widgets are left unconnected.
    if (started || !m_session->journal())
        return;
    // What only the window's widgets hold.
    connect(cbIntercepter, &QCheckBox::toggled, m_session.get(), &SessionKeeper::changed);
    connect(speAttente, &QAbstractSpinBox::editingFinished, m_session.get(), &SessionKeeper::changed);
}

Session TfVimbrel::captureSession() const
{
    return m_session->capture();
}

void TfVimbrel::restoreSession(const Session &session)
{
    m_session->restore(session);
}

SessionJournal *TfVimbrel::journal() const
{
    return m_session->journal();
}
