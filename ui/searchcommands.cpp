/*
 * Connects the search panel and three shortcuts to the window's search commands. Activating a hit
 * shows its page and stores the words to find in m_findWords; F3 and Shift+F3 then repeat that
 * search in whichever page is active. The commands run their work through handle().
 */
#include "ufVimbrel.h"

#include "pagesearch.h"
#include "searchpanel.h"

#include <QMessageBox>
#include <QShortcut>

void TfVimbrel::connectSearch()
{
    connect(m_searchPanel, &SearchPanel::hitActivated, this, &TfVimbrel::showFound);
    // Window-wide: also while a page's document has the keyboard.
    auto *search = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F), this);
    connect(search, &QShortcut::activated, this, &TfVimbrel::searchPages);
    auto *next = new QShortcut(QKeySequence(Qt::Key_F3), this);
    connect(next, &QShortcut::activated, this, [this] { findAgain(false); });
    auto *previous = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), this);
    connect(previous, &QShortcut::activated, this, [this] { findAgain(true); });
}

void TfVimbrel::searchPages()
{
    handle([this] {
        m_engine->ActivateTab(m_engine->tsArbre());
        m_searchPanel->focusField();
    });
}

void TfVimbrel::showFound(const PageHit &hit)
{
    handle([&] {
        const TPage *page = PageOf(hit.node);
        // The hit can outlive its page. Only the address is left to reopen it, so the user is
        // asked first.
        if (!page) {
            const QString address = hit.node->address;
            const QString question =
                QStringLiteral("La page « %1 » est fermée. L'ouvrir de nouveau depuis son adresse ?\n%2")
                    .arg(hit.hit.title, address);
            // A callback set in the services answers in place of the message box.
            const bool open = m_services.askYesNo
                                  ? m_services.askYesNo(question)
                                  : QMessageBox::question(this, windowTitle(), question,
                                                          QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes)
                                        == QMessageBox::Yes;
            if (open)
                m_engine->OpenPage(stringToText(address));
            // Reopening starts no text search and leaves m_findWords as it was.
            return;
        }
        // As the tree's double-click shows it: a hidden tab comes back, a
        // page let go comes back from its copy, not from its site.
        m_engine->ShowPage(page);
        // Stored before searching, so that findAgain() repeats the same words.
        m_findWords = m_searchPanel->wordsToFind(hit);
        m_engine->FindText(page, m_findWords, false);
    });
}

void TfVimbrel::findAgain(bool backward)
{
    handle([&] {
        // Without an active page the key does nothing.
        if (const TPage *page = m_engine->activePage())
            m_engine->FindText(page, m_findWords, backward);
    });
}
