/*
 * Connects clicks, keys and drops to the permanent and provisional entry lists. A list view's
 * selected row is used directly as the index into its EntryList, so the two must keep the same
 * order. Pasted, typed and dropped text all enters through the provisional list, from which
 * entries can be moved to the permanent one. Many commands run their work inside handle().
 */
#include "ufVimbrel.h"

#include "listops.h"
#include "ufProvisoire_Edit.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>

// The commands on the two lists: open, move, copy, paste, Delete, drops and the editor.

int TfVimbrel::selectedIndex(const QListView *list)
{
    // Returns -1 when nothing is selected; otherwise the first selected row counts.
    const QModelIndexList selected = list->selectionModel()->selectedIndexes();
    return selected.isEmpty() ? -1 : selected.first().row();
}

void TfVimbrel::OpenList(const EntryList &list)
{
    handle([&] { m_engine->OpenList(list); });
}

void TfVimbrel::bOpenPermanentClick()
{
    OpenList(m_permanent);
}

void TfVimbrel::bOpenProvisoireClick()
{
    OpenList(m_provisional);
}

// As with a stock list box, no entry is selected after a removal (a move, a
// Delete): a second click or key never falls on the neighbour by surprise.
static void clearSelection(QListView *list)
{
    list->selectionModel()->clear();
}

void TfVimbrel::bToProvisoireClick()
{
    handle([this] {
        moveEntry(m_permanent, selectedIndex(lbPermanente), m_provisional);
        clearSelection(lbPermanente);
    });
}

void TfVimbrel::bPermanentClick()
{
    handle([this] {
        moveEntry(m_provisional, selectedIndex(lbProvisoire), m_permanent);
        clearSelection(lbProvisoire);
    });
}

void TfVimbrel::bViderClick()
{
    m_provisional.clear();
}

void TfVimbrel::bToClipBoardClick()
{
    handle([this] {
        const Text text = selectedText(m_provisional, selectedIndex(lbProvisoire));
        QApplication::clipboard()->setText(textToString(text));
    });
}

void TfVimbrel::bPasteClick()
{
    m_provisional.append(stringToText(QApplication::clipboard()->text()));
}

void TfVimbrel::eURLEnter()
{
    m_provisional.append(stringToText(eURL->text()));
    eURL->clear();
}

void TfVimbrel::lbProvisoireDblClick()
{
    handle([this] {
        if (m_editor)
            m_editor->EditEntry(&m_provisional, selectedIndex(lbProvisoire));
    });
}

void TfVimbrel::lbPermanenteKeyDown(QListView *list, int key, Qt::KeyboardModifiers modifiers)
{
    // Other keys are passed on, so Ctrl+F4 also works while a list has the focus.
    if (key != Qt::Key_Delete) {
        FormKeyDown(key, modifiers);
        return;
    }
    // A reference, so the removal below changes the member list itself; any view other than
    // lbPermanente means the provisional list.
    EntryList &entries = list == lbPermanente ? m_permanent : m_provisional;
    const int index = selectedIndex(list);
    if (index < 0 || index >= entries.count())
        return;
    // Delete works in two stages: an entry with a page loses the page first, and only an entry
    // without one leaves the list.
    if (const TPage *page = PageOf(entries.at(index))) {
        // The entry stays without its page, so a second Delete removes it.
        handle([&] { m_engine->DestroyPage(page); });
    } else {
        entries.removeAt(index);
        clearSelection(list);
    }
}

void TfVimbrel::FormKeyDown(int key, Qt::KeyboardModifiers modifiers)
{
    if (key == Qt::Key_F4 && (modifiers & Qt::ControlModifier))
        HideCurrentTab();
}

void TfVimbrel::filesDropped(const QStringList &paths)
{
    for (const QString &path : paths)
        m_provisional.append(stringToText(path));
}

void TfVimbrel::dragEnterEvent(QDragEnterEvent *event)
{
    // Qt delivers the later drop only if the drag was accepted here.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TfVimbrel::dropEvent(QDropEvent *event)
{
    QStringList paths;
    // Local files become paths with the platform's separators, while other links keep their URL
    // text.
    for (const QUrl &url : event->mimeData()->urls())
        paths.append(url.isLocalFile() ? QDir::toNativeSeparators(url.toLocalFile()) : url.toString());
    filesDropped(paths);
    event->acceptProposedAction();
}
