/*
 * Typed text goes through onTextChanged to PageSearch::find, and the number it returns is kept in
 * m_request. onFound lets in the answer bearing that number, refills the model and selects its
 * first row; snippets come later and are merged into the rows listed. Enter in the field and
 * activation in the list both end in activate, which emits hitActivated. An Enter pressed too
 * early waits in m_showFirstWhenAnswered, and m_drawPending holds shown() back until the list has
 * painted.
 */
#include "searchpanel.h"

#include "hitdelegate.h"
#include "pagetree.h"
#include "searchquery.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

void SearchResultsModel::setHits(const QList<PageHit> &hits)
{
    // A reset makes the view forget its current row, which is why onFound sets one again
    // afterwards.
    beginResetModel();
    m_hits = hits;
    endResetModel();
}

void SearchResultsModel::addSnippets(const QList<PageHit> &hits)
{
    for (const PageHit &page : hits) {
        // Rows are matched by key, not by position, and a page that is not listed is passed over.
        // The row count stays as it was, so dataChanged for the one row is enough and the current
        // row is kept.
        for (qsizetype row = 0; row < m_hits.size(); ++row) {
            SearchHit &listed = m_hits[row].hit;
            if (listed.key != page.hit.key)
                continue;
            listed.snippet = page.hit.snippet;
            listed.marks = page.hit.marks;
            Q_EMIT dataChanged(index(int(row)), index(int(row)));
            break;
        }
    }
}

void HitListView::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    // Goes past QListView's own version to the base class, which updates the changed row without a
    // new layout. This holds as long as rows keep one size whatever their data.
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
}

int SearchResultsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_hits.size());
}

QVariant SearchResultsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_hits.size())
        return {};
    const SearchHit &hit = m_hits.at(index.row()).hit;
    switch (role) {
    case Qt::DisplayRole:
        return hit.title.isEmpty() ? hit.address : hit.title;
    case Qt::ToolTipRole:
        return hit.address;
    case Qt::AccessibleTextRole:
        // The three texts go in with one arg call, so a title that itself holds "%2" is left as it
        // is; chained calls would put the address into it.
        return QStringLiteral("%1, %2, %3").arg(hit.title, hit.address, hit.snippet);
    case AddressRole:
        return hit.address;
    case SnippetRole:
        return hit.snippet;
    case MarksRole: {
        // Marks (3, 4) and (10, 2) come out as 3, 4, 10, 2: a reader takes the values two by two.
        QVariantList marks;
        for (const auto &[start, length] : hit.marks)
            marks << start << length;
        return marks;
    }
    default:
        return {};
    }
}

SearchPanel::SearchPanel(PageSearch &search, QWidget *parent) : QWidget(parent), m_search(search), m_model(this)
{
    setObjectName(QStringLiteral("pRecherche"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, 2, 2);
    auto *label = new QLabel(QStringLiteral("Rechercher\u00A0:"), this);
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("eRecherche"));
    m_field->setAccessibleName(QStringLiteral("Rechercher dans les pages"));
    m_field->setPlaceholderText(QStringLiteral("mots, \"une expression\", début*"));
    m_field->setToolTip(QStringLiteral("Cherche dans le texte de toutes les pages lues, même fermées (Ctrl+Maj+F). "
                                       "<Entrée> montre la première page trouvée ; F3 et Maj+F3 vont d'un mot "
                                       "trouvé à l'autre dans la page."));
    m_field->setClearButtonEnabled(true);
    label->setBuddy(m_field);
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("lResultats"));
    // Of a fixed size, as wide as its widest text: a count that changes as
    // the user types lays nothing out again (a label of a size of its own
    // would have the whole window laid out on each keystroke).
    const QFontMetrics metrics = m_count->fontMetrics();
    m_count->setFixedSize(std::max(metrics.horizontalAdvance(QStringLiteral("Aucune page")),
                                   metrics.horizontalAdvance(QStringLiteral("%1 pages").arg(SearchIndex::DefaultLimit)))
                              + 4,
                          m_count->sizeHint().height());
    row->addWidget(label);
    row->addWidget(m_field, 1);
    row->addWidget(m_count);

    // Placed by the window, beside what the panel is above.
    m_results = new HitListView(parent);
    m_results->setObjectName(QStringLiteral("lvResultats"));
    m_results->setAccessibleName(QStringLiteral("Pages trouvées"));
    m_results->setModel(&m_model);
    // The view does not own its delegate, so the delegate is given the view as parent to be
    // deleted with it.
    m_results->setItemDelegate(new HitDelegate(m_results));
    m_results->setUniformItemSizes(true);
    // A hit is cut to the list's width: a bar across would never scroll
    // anything, only be laid out and drawn again on every keystroke.
    m_results->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_results->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_results->setVisible(false);

    m_field->installEventFilter(this);
    m_results->installEventFilter(this);
    // Key presses reach the list itself but paint events go to its viewport, so eventFilter has to
    // watch both.
    m_results->viewport()->installEventFilter(this);
    connect(m_field, &QLineEdit::textChanged, this, &SearchPanel::onTextChanged);
    connect(m_field, &QLineEdit::returnPressed, this, [this] {
        // Until the answer comes, the rows still belong to the former text, and opening one would
        // show the wrong page.
        if (!m_answered) {
            m_showFirstWhenAnswered = true;
            return;
        }
        const QModelIndex current = m_results->currentIndex();
        // With no rows, index(0) is invalid and activate does nothing.
        activate(current.isValid() ? current : m_model.index(0));
    });
    connect(m_results, &QListView::activated, this, &SearchPanel::activate);
    connect(&m_search, &PageSearch::found, this, &SearchPanel::onFound);
    connect(&m_search, &PageSearch::snippetsFound, this, [this](int request, const QList<PageHit> &hits) {
        if (request == m_request)
            m_model.addSnippets(hits);
    });
}

void SearchPanel::focusField()
{
    m_field->setFocus(Qt::ShortcutFocusReason);
    m_field->selectAll();
}

QString SearchPanel::wordsToFind(const PageHit &hit) const
{
    // With a first mark of (12, 5), the result is the five characters of the snippet from position
    // 12. A hit whose snippet has not come yet has no marks and falls back on the typed terms.
    if (!hit.hit.marks.isEmpty()) {
        const auto [start, length] = hit.hit.marks.constFirst();
        return hit.hit.snippet.mid(start, length);
    }
    const QStringList terms = SearchQuery::parse(m_field->text()).terms;
    return terms.isEmpty() ? QString() : terms.constFirst();
}

void SearchPanel::onTextChanged(const QString &text)
{
    // Both flags are cleared before anything else: the onFound call below sets m_answered again,
    // and an Enter meant for the former text must not open a page of the new one.
    m_showFirstWhenAnswered = false;
    m_answered = false;
    if (SearchQuery::parse(text).match.isEmpty()) {
        // Nothing to look for: no answer still on its way is shown.
        m_request = 0;
        // Request 0 matches the m_request just set, so this empty answer passes the check in
        // onFound and clears the rows.
        onFound(0, {});
        return;
    }
    m_request = m_search.find(text);
}

void SearchPanel::onFound(int request, const QList<PageHit> &hits)
{
    if (request != m_request)
        return;
    m_model.setHits(hits);
    // Blanks alone clear the count and hide the list. Other text that gives nothing to search for
    // still counts as typed, and shows "Aucune page".
    const bool typed = !m_field->text().trimmed().isEmpty();
    if (!typed)
        m_count->clear();
    else if (hits.isEmpty())
        m_count->setText(QStringLiteral("Aucune page"));
    else
        m_count->setText(hits.size() == 1 ? QStringLiteral("1 page") : QStringLiteral("%1 pages").arg(hits.size()));
    m_results->setVisible(typed);
    if (!hits.isEmpty())
        m_results->setCurrentIndex(m_model.index(0));
    // isVisible() stays false while a parent is hidden, even after setVisible(true). No paint
    // would come then, so shown() is emitted at once instead of being awaited.
    m_drawPending = m_results->isVisible();
    m_answered = true;
    if (!m_drawPending)
        Q_EMIT shown();
    // The flag is cleared as it is read, so one Enter opens at most one page; with no hits the
    // index is invalid and none opens.
    if (std::exchange(m_showFirstWhenAnswered, false))
        activate(m_model.index(0));
}

void SearchPanel::activate(const QModelIndex &index)
{
    if (index.isValid() && index.row() < m_model.hits().size())
        Q_EMIT hitActivated(m_model.hits().at(index.row()));
}

bool SearchPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_results->viewport() && event->type() == QEvent::Paint && m_drawPending) {
        m_drawPending = false;
        // Once this paint is done.
        QMetaObject::invokeMethod(this, &SearchPanel::shown, Qt::QueuedConnection);
    } else if (watched == m_field && event->type() == QEvent::FocusIn && !m_warm) {
        m_warm = true;
        // Polishing comes first because a style sheet may change the font, and warmUp must get the
        // one the list will draw with.
        m_results->ensurePolished();
        HitDelegate::warmUp(m_results->font());
    } else if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // From the field down into the list, and back up from its first row.
        if (watched == m_field && key->key() == Qt::Key_Down && m_model.rowCount() > 0) {
            m_results->setFocus(Qt::OtherFocusReason);
            return true;
        }
        // With no current row, row() is -1, so Up leads back to the field in that case as well as
        // from row 0.
        if (watched == m_results && key->key() == Qt::Key_Up && m_results->currentIndex().row() <= 0) {
            m_field->setFocus(Qt::OtherFocusReason);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
