/*
 * Holds the entries in a QList and presents them to Qt views as the rows of a flat model. Rows are
 * added, removed or reset between the matching begin and end calls, so that views stay in step
 * with m_entries. Page pointers are only compared or cleared here, never followed or deleted, so
 * an entry can outlive its link to a page.
 */
#include "entrylist.h"

EntryList::EntryList(QObject *parent) : QAbstractListModel(parent) {}

EntryList::~EntryList() = default;

void EntryList::append(const Text &text, const TPage *page)
{
    const int row = count();
    beginInsertRows({}, row, row);
    m_entries.append(ListEntry{text, page});
    endInsertRows();
}

void EntryList::append(const QList<ListEntry> &entries)
{
    // An empty batch would announce a last row before the first, which beginInsertRows() does not
    // allow.
    if (entries.isEmpty())
        return;
    beginInsertRows({}, count(), count() + int(entries.size()) - 1);
    m_entries.append(entries);
    endInsertRows();
}

void EntryList::prepend(const QList<ListEntry> &entries)
{
    if (entries.isEmpty())
        return;
    beginInsertRows({}, 0, int(entries.size()) - 1);
    m_entries = entries + m_entries;
    endInsertRows();
}

void EntryList::removeAt(int index)
{
    if (index < 0 || index >= count())
        return;
    beginRemoveRows({}, index, index);
    m_entries.removeAt(index);
    endRemoveRows();
}

// The list must hold an entry: QList::takeFirst() needs one.
ListEntry EntryList::takeFirst()
{
    beginRemoveRows({}, 0, 0);
    ListEntry entry = m_entries.takeFirst();
    endRemoveRows();
    return entry;
}

void EntryList::setText(int index, const Text &text)
{
    if (index < 0 || index >= count())
        return;
    m_entries[index].text = text;
    const QModelIndex changed = this->index(index);
    Q_EMIT dataChanged(changed, changed, {Qt::DisplayRole});
}

void EntryList::clear()
{
    if (m_entries.isEmpty())
        return;
    beginResetModel();
    m_entries.clear();
    endResetModel();
}

void EntryList::replaceAll(const QList<ListEntry> &entries)
{
    beginResetModel();
    m_entries = entries;
    endResetModel();
}

void EntryList::removeEntriesOf(const TPage *page)
{
    if (!page)
        return;
    // From the last row down, since a removal shifts only the rows after it and the indexes still
    // to visit stay right.
    for (int i = count() - 1; i >= 0; --i) {
        if (m_entries.at(i).page == page)
            removeAt(i);
    }
}

void EntryList::unlinkEntriesOf(const TPage *page)
{
    if (!page)
        return;
    // No dataChanged is needed, as data() never reads the page.
    for (ListEntry &entry : m_entries) {
        if (entry.page == page)
            entry.page = nullptr;
    }
}

void EntryList::unlinkAllPages()
{
    for (ListEntry &entry : m_entries)
        entry.page = nullptr;
}

int EntryList::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant EntryList::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        QString shown = textToString(m_entries.at(index.row()).text);
        // One entry is one line even when it holds line breaks (a pasted text).
        if (role == Qt::DisplayRole) {
            // The pair is replaced first, or one such line break would show as two arrows.
            shown.replace(QLatin1String("\r\n"), QString(QChar(0x21B5)));
            shown.replace(QLatin1Char('\r'), QChar(0x21B5));
            shown.replace(QLatin1Char('\n'), QChar(0x21B5));
        }
        return shown;
    }
    return {};
}
