#pragma once

#include "text.h"

#include <QAbstractListModel>
#include <QList>

class TPage;

// One line of a list: 8-bit text and, for some entries, the page it stands for.
struct ListEntry
{
    Text text;
    const TPage *page = nullptr;
};

// An ordered list of entries (the two lists and the waiting queue), shown one
// entry per line in the order they were added.
class EntryList : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit EntryList(QObject *parent = nullptr);
    ~EntryList() override;

    int count() const { return int(m_entries.size()); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    const ListEntry &at(int index) const { return m_entries.at(index); }
    const QList<ListEntry> &entries() const { return m_entries; }

    void append(const Text &text, const TPage *page = nullptr);
    void append(const QList<ListEntry> &entries);
    void prepend(const QList<ListEntry> &entries);
    void removeAt(int index);
    ListEntry takeFirst();
    void setText(int index, const Text &text);
    void clear();
    void replaceAll(const QList<ListEntry> &entries);

    // Deletes every entry that refers to page.
    void removeEntriesOf(const TPage *page);
    // Every entry that refers to page keeps its text and loses the reference.
    void unlinkEntriesOf(const TPage *page);
    void unlinkAllPages();

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    QList<ListEntry> m_entries;
};
