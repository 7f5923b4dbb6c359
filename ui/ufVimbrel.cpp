#include "ufVimbrel.h"

#include "desktop.h"
#include "errors.h"
#include "eventhooks.h"
#include "linksfile.h"
#include "pagecontrol.h"
#include "pagesearch.h"
#include "pagetabbar.h"
#include "sessionjournal.h"
#include "sessionkeeper.h"
#include "spinedit.h"
#include "treemenu.h"
#include "ufProvisoire_Edit.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QWindow>

QIcon TfVimbrel::programIcon()
{
    // Every size the build put in the resources (the build's list of sizes is the only one).
    QIcon icon;
    QDirIterator sizes(QStringLiteral(":/icons"), {QStringLiteral("vimbrel-*.png")}, QDir::Files);
    while (sizes.hasNext())
        icon.addFile(sizes.next());
    return icon;
}

TfVimbrel::TfVimbrel(const VimbrelServices &services, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_services(services),
      m_linksFile(QString()),
      m_permanent(this),
      m_provisional(this)
{
    setObjectName(QStringLiteral("fVimbrel"));
    setWindowIcon(programIcon());
    m_permanent.setObjectName(QStringLiteral("lbPermanente"));
    m_provisional.setObjectName(QStringLiteral("lbProvisoire"));
    if (m_services.programPath.isEmpty())
        m_services.programPath = Desktop::programPath();
    if (!m_services.workArea)
        m_services.workArea = &Desktop::workArea;
    m_linksFile = LinksFile(LinksFileName());

    EngineHost &host = *this;
    m_engine =
        std::make_unique<PageEngine>(host, *m_services.browsers, m_provisional, *m_services.beeper, *m_services.errors);
    m_engine->setLoginBook(m_services.logins);
    SessionKeeper::Widgets widgets;
    widgets.loadLimit = [this] { return speAttente->text(); };
    widgets.intercepter = [this] { return cbIntercepter->isChecked(); };
    widgets.setLoadLimit = [this](const QString &limit) { speAttente->setText(limit); };
    widgets.setIntercepter = [this](bool checked) { cbIntercepter->setChecked(checked); };
    m_session =
        std::make_unique<SessionKeeper>(*m_engine, m_permanent, m_provisional, std::move(widgets), *m_services.errors);
    m_search = std::make_unique<PageSearch>(*m_engine);
    m_session->setSearch(m_search.get());

    buildLayout();

    connectRightPanel();
    connectListsTab();
    connectTreeTab();
    connect(PageControl, &PageControlWidget::stepRequested, this, &TfVimbrel::StepTab);
    connect(PageControl, &PageControlWidget::activateRequested, this, &TfVimbrel::ActivateTab);
    connect(&m_engine->PageControl(), &TabList::activeChanged, this, [this](TabSheet *current, TabSheet *) {
        if (!current)
            return;
        if (current == m_engine->tsArbre())
            tsArbreShow();
        else if (PageOf(current))
            TsPageShow(current);
    });

    FormCreate();
}

TfVimbrel::~TfVimbrel()
{
    FormDestroy();
    tearDown();
}

void TfVimbrel::tearDown()
{
    // The journal watches the lists and the engine; left as it is (finished
    // at a normal end, kept after any other).
    m_session.reset();
    QObject::disconnect(&m_engine->PageControl(), nullptr, this, nullptr);
    // The views read the lists, the tabs and the tree, and the page views are
    // the browsers' own: they go while all of those still stand. Nothing calls
    // the window back meanwhile: the scheduler was stopped at FormDestroy, and
    // the engine's own deferred calls go with it.
    const QList<QWidget *> children = findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QWidget *child : children)
        delete child;
    PageControl = nullptr;
    m_editor = nullptr;
    // The pages and their browsers, before the lists the engine refers to.
    m_engine.reset();
}

bool TfVimbrel::handle(const std::function<void()> &body)
{
    return runHandler(*m_services.errors, body);
}

QString TfVimbrel::LinksFileName() const
{
    return linksFileName(m_services.programPath);
}

QString TfVimbrel::helpFileName() const
{
    const QFileInfo info(m_services.programPath);
    QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    return QDir::toNativeSeparators(info.absolutePath() + QLatin1Char('/') + name + QStringLiteral(".HTML"));
}

void TfVimbrel::connectRightPanel()
{
    connect(bFermePage_Page_suivante, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { Popup->popup(bFermePage_Page_suivante->mapToGlobal(pos)); });
    connect(miFermer, &QAction::triggered, this, &TfVimbrel::miFermerClick);
    connect(miPrecedente, &QAction::triggered, this, &TfVimbrel::miPrecedenteClick);
    connect(miSuivante, &QAction::triggered, this, &TfVimbrel::miSuivanteClick);

    connect(bGauche, &QPushButton::clicked, this, &TfVimbrel::bGaucheClick);
    connect(bDroit, &QPushButton::clicked, this, &TfVimbrel::bDroitClick);
    connect(bListes, &QPushButton::clicked, this, &TfVimbrel::bListesClick);
    connect(bArbre, &QPushButton::clicked, this, &TfVimbrel::bArbreClick);
    connect(bPremierePage, &QPushButton::clicked, this, &TfVimbrel::bPremierePageClick);
    connect(bDernierePage, &QPushButton::clicked, this, &TfVimbrel::bDernierePageClick);
    connect(bPrecedenteOnglet, &QPushButton::clicked, this, &TfVimbrel::PreviousTab);
    connect(bSuivanteOnglet, &QPushButton::clicked, this, &TfVimbrel::NextTab);
    connect(bPrevious, &QPushButton::clicked, this, &TfVimbrel::bPreviousClick);
    connect(bNext, &QPushButton::clicked, this, &TfVimbrel::bNextClick);
    connect(bRefresh, &QPushButton::clicked, this, &TfVimbrel::bRefreshClick);
    connect(bPaste, &QPushButton::clicked, this, &TfVimbrel::bPasteClick);
    connect(bAide, &QPushButton::clicked, this, &TfVimbrel::bAideClick);
    connect(bFermePage_Page_suivante, &QPushButton::clicked, this, &TfVimbrel::bFermePage_Page_suivanteClick);
}

void TfVimbrel::connectListsTab()
{
    connect(bOpenPermanent, &QPushButton::clicked, this, &TfVimbrel::bOpenPermanentClick);
    connect(bOpenProvisoire, &QPushButton::clicked, this, &TfVimbrel::bOpenProvisoireClick);
    connect(bToProvisoire, &QPushButton::clicked, this, &TfVimbrel::bToProvisoireClick);
    connect(bPermanent, &QPushButton::clicked, this, &TfVimbrel::bPermanentClick);
    connect(bVider, &QPushButton::clicked, this, &TfVimbrel::bViderClick);
    connect(bToClipBoard, &QPushButton::clicked, this, &TfVimbrel::bToClipBoardClick);

    onKeyPress(eURL, [this](QKeyEvent *key) {
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            return false;
        eURLEnter();
        return true;
    });
    for (QListView *list : {lbPermanente, lbProvisoire}) {
        onKeyPress(list, [this, list](QKeyEvent *key) {
            lbPermanenteKeyDown(list, key->key(), key->modifiers());
            return key->key() == Qt::Key_Delete;
        });
    }
    // Anywhere in the list, as with a stock list box: beside the entries too.
    onDoubleClick(lbProvisoire->viewport(), [this](QMouseEvent *) {
        lbProvisoireDblClick();
        return true;
    });
    // The window's own keys, also from the buttons that take the focus on a click.
    for (QPushButton *button : {bPaste, bAide, bPermanent, bOpenProvisoire, bOpenPermanent}) {
        onKeyPress(button, [this](QKeyEvent *key) {
            FormKeyDown(key->key(), key->modifiers());
            return false;
        });
    }
}

void TfVimbrel::connectTreeTab()
{
    connect(tvArbre, &QWidget::customContextMenuRequested, m_treeMenu, &TreeMenu::popup);
    connect(tvArbre, &QTreeView::doubleClicked, this, [this](const QModelIndex &) { tvArbreDblClick(); });
    // A double-click acts on the selected node, also beside the nodes.
    onDoubleClick(tvArbre->viewport(), [this](QMouseEvent *event) {
        if (tvArbre->indexAt(event->position().toPoint()).isValid())
            return false;
        tvArbreDblClick();
        return true;
    });
    connectSearch();
}

QWidget *TfVimbrel::pageWidget(TabSheet *sheet, QWidget *container)
{
    QWidget *view = nullptr;
    handle([&] {
        const TPage *page = PageOf(sheet);
        if (page && page->Browser)
            view = page->Browser->view(container);
    });
    return view;
}

void TfVimbrel::FormCreate()
{
    handle([this] {
        setWindowTitle(QStringLiteral("Vimbrel"));
        setAcceptDrops(true);
        const QList<Text> entries = m_linksFile.load();
        QList<ListEntry> loaded;
        loaded.reserve(entries.size());
        for (const Text &text : entries)
            loaded.append(ListEntry{text, nullptr});
        m_permanent.replaceAll(loaded);
        placeWindow();
        UpdateMultiButtonCaption();
    });
}

void TfVimbrel::placeWindow()
{
    const QRect area = m_services.workArea();
    move(0, area.top());
    resize(width(), area.height());
    // The frame's size is known only once the window is shown.
    m_placePending = true;
}

// The whole window, frame included, goes from the work area's top to its
// bottom. A window manager that frames the window tells the frame's size only
// some time after the window is shown: until then, or for a short while where
// no frame comes, the window is fitted again whenever the frame changes.
void TfVimbrel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_placePending) {
        m_placePending = false;
        m_fitting = true;
        QTimer::singleShot(FrameWaitMs, this, [this] { m_fitting = false; });
        fitFrameToWorkArea();
    }
}

void TfVimbrel::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    frameMayHaveChanged();
}

void TfVimbrel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    frameMayHaveChanged();
}

void TfVimbrel::frameMayHaveChanged()
{
    if (!m_fitting || frameMargins() == m_fittedMargins)
        return;
    // Not from inside the event: the window system is still applying the change.
    QTimer::singleShot(0, this, [this] {
        if (m_fitting)
            fitFrameToWorkArea();
    });
}

void TfVimbrel::fitFrameToWorkArea()
{
    const QRect area = m_services.workArea();
    m_fittedMargins = frameMargins();
    // A known frame ends the wait: from now on the window is the user's to move.
    if (!m_fittedMargins.isNull())
        m_fitting = false;
    resize(width(), area.height() - m_fittedMargins.top() - m_fittedMargins.bottom());
    move(0, area.top());
}

QMargins TfVimbrel::frameMargins() const
{
    return windowHandle() ? windowHandle()->frameMargins() : QMargins();
}

void TfVimbrel::FormDestroy()
{
    if (m_deleting)
        return;
    m_deleting = true;
    // An error report below runs an event loop: no scheduler pass may start
    // pages meanwhile in a window that is going away.
    m_engine->StopScheduler();
    setAcceptDrops(false);
    const bool saved = handle([&] {
        QList<Text> entries;
        entries.reserve(m_permanent.count());
        for (const ListEntry &entry : m_permanent.entries())
            entries.append(entry.text);
        m_linksFile.save(entries);
    });
    // The session ended as it should: nothing is left to bring back.
    m_session->finish();
    // A links file that could not be written ends the tear-down early; the
    // pages then go with the window.
    if (saved)
        m_engine->CloseAllPages();
}

void TfVimbrel::closeEvent(QCloseEvent *event)
{
    event->accept();
    Q_EMIT closed();
}

// EngineHost

int TfVimbrel::loadLimit() const
{
    return speAttente->value();
}

bool TfVimbrel::intercepter() const
{
    return cbIntercepter->isChecked();
}

void TfVimbrel::showCounters(const PageCounts &counts)
{
    lCount->setText(QString::number(counts.loading));
    lAttente->setText(QString::number(counts.waiting));
    lChargees->setText(QString::number(counts.loaded));
    lEchecs->setText(counts.failed ? QStringLiteral("%1 en échec").arg(counts.failed) : QString());
}

void TfVimbrel::repaintPageControl()
{
    // A stock tab control repaints the tree when it shows it again; starting a
    // page while the tree is in view does that.
    PageControl->tabBar()->update();
    tvArbre->viewport()->update();
}

void TfVimbrel::setWindowCaption(const QString &caption)
{
    // Qt shows the application's name for an empty title; a lone space is
    // what the desktop then shows as an empty caption.
    setWindowTitle(caption.isEmpty() ? QStringLiteral(" ") : caption);
}

void TfVimbrel::keyPressEvent(QKeyEvent *event)
{
    // Keys a child control left unhandled come up here too; only those sent to
    // the window itself are its own.
    if (QApplication::focusWidget() == this)
        FormKeyDown(event->key(), event->modifiers());
    QWidget::keyPressEvent(event);
}

// Placement

void TfVimbrel::bGaucheClick()
{
    move(0, y());
}

void TfVimbrel::bDroitClick()
{
    move(m_services.workArea().right() + 1 - frameGeometry().width(), y());
}
