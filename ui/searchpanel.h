#pragma once

#include "pagesearch.h"

#include <QAbstractListModel>
#include <QListView>
#include <QWidget>

class QLabel;
class QLineEdit;

// The pages found, best first, as a list model: each row reads, to a screen
// reader too, as title, address and the words around what was found.
class SearchResultsModel : public QAbstractListModel
{
    Q_OBJECT

public:
    // The snippet and where its words found are (QList<std::pair<int, int>>
    // flattened to start, length, start, length...).
    static constexpr int SnippetRole = Qt::UserRole + 1;
    static constexpr int MarksRole = Qt::UserRole + 2;
    static constexpr int AddressRole = Qt::UserRole + 3;

    using QAbstractListModel::QAbstractListModel;
    void setHits(const QList<PageHit> &hits);
    // The snippets of pages already listed.
    void addSnippets(const QList<PageHit> &hits);
    const QList<PageHit> &hits() const { return m_hits; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    QList<PageHit> m_hits;
};

// The list of the pages found. Every hit takes the same three lines, so a
// snippet that comes in after its row was listed changes no row's size: the
// row is drawn again if it is in sight, and nothing else is. (A list view lays
// all its rows out again, and draws itself whole, for any change of data; the
// snippets of a long answer come in a few at a time, for rows out of sight.)
class HitListView : public QListView
{
public:
    using QListView::QListView;

protected:
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QList<int> &roles = QList<int>()) override;
};

// The search field, and the list of the pages it finds (made in the panel's
// parent, for the window to place): what is typed is looked for in every page
// read (closed ones too) as the user types; the list shows the answer to the
// last keystroke only, and is hidden while nothing is typed.
class SearchPanel : public QWidget
{
    Q_OBJECT

public:
    SearchPanel(PageSearch &search, QWidget *parent = nullptr);

    QLineEdit *field() const { return m_field; }
    QListView *results() const { return m_results; }
    SearchResultsModel &model() { return m_model; }
    // Puts the keyboard in the field, its text selected.
    void focusField();
    // The text to look for in a page found: the first of its words found, as
    // the page spells them, else the first term typed.
    QString wordsToFind(const PageHit &hit) const;

Q_SIGNALS:
    void hitActivated(const PageHit &hit);
    // The list was drawn with the answer to what is typed now.
    void shown();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onTextChanged(const QString &text);
    void onFound(int request, const QList<PageHit> &hits);
    void activate(const QModelIndex &index);

    PageSearch &m_search;
    SearchResultsModel m_model;
    QLineEdit *m_field = nullptr;
    QLabel *m_count = nullptr;
    QListView *m_results = nullptr;
    // The request that answers what the field holds; older answers are dropped.
    int m_request = 0;
    bool m_drawPending = false;
    // Enter was pressed before the answer to what is typed came: the first
    // page of that answer is shown once it comes, not one of the last answer.
    bool m_answered = true;
    bool m_showFirstWhenAnswered = false;
    // The list's fonts loaded, once the field first had the keyboard.
    bool m_warm = false;
};
