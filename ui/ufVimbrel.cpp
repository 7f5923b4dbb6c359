#include "ufVimbrel.h"

#include "errors.h"
#include "linksfile.h"
#include "listops.h"
#include "pagecontrol.h"
#include "pagetabbar.h"
#include "platform.h"
#include "spinedit.h"
#include "tabnavigation.h"
#include "treeview.h"
#include "ufProvisoire_Edit.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QWindow>
#include <QSplitter>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

QPushButton *makeButton(QWidget *parent, const char *name, const QString &caption, const QString &hint = {})
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    if (!hint.isEmpty())
        button->setToolTip(hint);
    // Enter presses a button that has the focus, as Space does.
    button->setAutoDefault(true);
    return button;
}

QLabel *makeLabel(QWidget *parent, const QString &caption, const char *name = nullptr)
{
    auto *label = new QLabel(caption, parent);
    if (name)
        label->setObjectName(QLatin1String(name));
    return label;
}

QFrame *makeStrip(QWidget *parent, const char *name)
{
    auto *strip = new QFrame(parent);
    strip->setObjectName(QLatin1String(name));
    strip->setFrameShape(QFrame::NoFrame);
    auto *layout = new QHBoxLayout(strip);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(4);
    return strip;
}

} // namespace

QIcon TfVimbrel::programIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/vimbrel-%1.png").arg(size), QSize(size, size));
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
        m_services.programPath = Platform::programPath();
    if (!m_services.workArea)
        m_services.workArea = &Platform::workArea;
    m_linksFile = LinksFile(LinksFileName());

    m_engine = new PageEngine(*this, *m_services.browsers, m_provisional, *m_services.beeper, *m_services.errors, this);

    resize(640, 440);
    // The design font where the system has it; the platform's own otherwise.
    if (QFontDatabase::families().contains(QStringLiteral("MS Sans Serif"))) {
        QFont font(QStringLiteral("MS Sans Serif"));
        font.setPointSize(8);
        setFont(font);
    }

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    PageControl = new PageControlWidget(
        m_engine->PageControl(), [this](TabSheet *sheet, QWidget *container) { return pageWidget(sheet, container); },
        this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    // The window may be kept as a narrow strip beside others (see "|<<<" and
    // ">>>|"): the page area may shrink to a sliver, its controls then cut off,
    // while the right-hand panel stays whole.
    PageControl->setMinimumWidth(MinPageAreaWidth);
    layout->addWidget(PageControl, 1);

    buildRightPanel();
    layout->addWidget(pDroit);
    buildListsTab();
    buildTreeTab();
    PageControl->setSheetWidget(m_engine->tsListes(), tsListesWidget);
    PageControl->setSheetWidget(m_engine->tsArbre(), tsArbreWidget);

    connect(PageControl, &PageControlWidget::stepRequested, this, &TfVimbrel::StepTab);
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
}

void TfVimbrel::handle(const std::function<void()> &body)
{
    runHandler(*m_services.errors, body);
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

void TfVimbrel::buildRightPanel()
{
    pDroit = new QFrame(this);
    pDroit->setObjectName(QStringLiteral("pDroit"));
    pDroit->setFrameStyle(QFrame::Panel | QFrame::Raised);
    pDroit->setLineWidth(1);
    pDroit->setFixedWidth(83);
    auto *column = new QVBoxLayout(pDroit);
    column->setContentsMargins(3, 3, 3, 3);
    column->setSpacing(2);

    lAttente = makeLabel(pDroit, QStringLiteral("en attente"), "lAttente");
    lAttente->setToolTip(QStringLiteral("Pages en attente de chargement"));
    lCount = makeLabel(pDroit, QStringLiteral("en cours"), "lCount");
    lCount->setToolTip(QStringLiteral("Pages en cours de chargement"));
    lChargees = makeLabel(pDroit, QStringLiteral("chargées"), "lChargees");
    lChargees->setToolTip(QStringLiteral("Pages chargées"));
    for (QLabel *label : {lAttente, lCount, lChargees}) {
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        column->addWidget(label);
    }

    column->addWidget(makeLabel(pDroit, QStringLiteral("Charger ")));
    column->addWidget(makeLabel(pDroit, QStringLiteral("au maximum")));
    speAttente = new SpinEdit(pDroit);
    speAttente->setObjectName(QStringLiteral("speAttente"));
    speAttente->setAccessibleName(QStringLiteral("pages à la fois"));
    speAttente->setValue(5);
    column->addWidget(speAttente);
    column->addWidget(makeLabel(pDroit, QStringLiteral("pages à la fois")));

    cbIntercepter = new QCheckBox(QStringLiteral("Intercepter"), pDroit);
    cbIntercepter->setObjectName(QStringLiteral("cbIntercepter"));
    cbIntercepter->setChecked(true);
    column->addWidget(cbIntercepter);
    column->addWidget(makeLabel(pDroit, QStringLiteral("les clics")));

    auto pair = [&](QPushButton *left, QPushButton *right) {
        auto *row = new QHBoxLayout;
        row->setSpacing(1);
        row->addWidget(left);
        row->addWidget(right);
        column->addLayout(row);
    };
    bGauche = makeButton(pDroit, "bGauche", QStringLiteral("|<<<"), QStringLiteral("Coller la fenêtre sur le bord gauche"));
    bDroit = makeButton(pDroit, "bDroit", QStringLiteral(">>>|"), QStringLiteral("Coller la fenêtre sur le bord droit"));
    pair(bGauche, bDroit);
    bListes = makeButton(pDroit, "bListes", QStringLiteral("Listes"), QStringLiteral("Aller à la page Listes"));
    bArbre = makeButton(pDroit, "bArbre", QStringLiteral("Arbre"), QStringLiteral("Aller à la page Arbre"));
    pair(bListes, bArbre);
    bPremierePage = makeButton(pDroit, "bPremierePage", QStringLiteral("|<<"), QStringLiteral("Aller à la première page"));
    bDernierePage = makeButton(pDroit, "bDernierePage", QStringLiteral(">>|"), QStringLiteral("Aller à la dernière page"));
    pair(bPremierePage, bDernierePage);
    bPrecedenteOnglet = makeButton(pDroit, "bPrecedenteOnglet", QStringLiteral("<"), QStringLiteral("Onglet précédent"));
    bSuivanteOnglet = makeButton(pDroit, "bSuivanteOnglet", QStringLiteral(">"), QStringLiteral("Onglet suivant"));
    pair(bPrecedenteOnglet, bSuivanteOnglet);

    auto *three = new QHBoxLayout;
    three->setSpacing(1);
    bPrevious = makeButton(pDroit, "bPrevious", QStringLiteral("<-"), QStringLiteral("Page précédente dans la navigation"));
    bRefresh = makeButton(pDroit, "bRefresh", QStringLiteral("O"), QStringLiteral("Rafraichir la page courante"));
    bNext = makeButton(pDroit, "bNext", QStringLiteral("->"), QStringLiteral("Page suivante dans la navigation"));
    three->addWidget(bPrevious);
    three->addWidget(bRefresh);
    three->addWidget(bNext);
    column->addLayout(three);

    bPaste = makeButton(pDroit, "bPaste", QStringLiteral("Coller"));
    bAide = makeButton(pDroit, "bAide", QStringLiteral("Aide"));
    column->addWidget(bPaste);
    column->addWidget(bAide);

    bFermePage_Page_suivante = makeButton(pDroit, "bFermePage_Page_suivante", QString(),
                                          QStringLiteral("Cliquez avec le bouton droit pour changer la fonction de ce bouton"));
    bFermePage_Page_suivante->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    column->addWidget(bFermePage_Page_suivante, 1);
    // 83 pixels in the design font; wider when the system's font needs it for
    // the panel's texts (the buttons and the spin field shrink to fit).
    int textWidth = 0;
    for (QWidget *child : pDroit->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (qobject_cast<QLabel *>(child) || qobject_cast<QCheckBox *>(child))
            textWidth = std::max(textWidth, child->sizeHint().width());
    }
    const QMargins margins = column->contentsMargins();
    pDroit->setFixedWidth(std::max(83, textWidth + margins.left() + margins.right() + 2 * pDroit->frameWidth()));

    Popup = new QMenu(bFermePage_Page_suivante);
    Popup->setObjectName(QStringLiteral("Popup"));
    auto *group = new QActionGroup(Popup);
    group->setExclusive(true);
    miFermer = Popup->addAction(QStringLiteral("Fermer"));
    miPrecedente = Popup->addAction(QStringLiteral("Précédente"));
    miSuivante = Popup->addAction(QStringLiteral("Suivante"));
    miFermer->setObjectName(QStringLiteral("miFermer"));
    miPrecedente->setObjectName(QStringLiteral("miPrecedente"));
    miSuivante->setObjectName(QStringLiteral("miSuivante"));
    for (QAction *action : {miFermer, miPrecedente, miSuivante}) {
        action->setCheckable(true);
        group->addAction(action);
    }
    miFermer->setChecked(true);
    bFermePage_Page_suivante->setContextMenuPolicy(Qt::CustomContextMenu);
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

    for (QWidget *widget : std::initializer_list<QWidget *>{bPaste, bAide})
        widget->installEventFilter(this);
}

void TfVimbrel::buildListsTab()
{
    tsListesWidget = new QWidget(this);
    tsListesWidget->setObjectName(QStringLiteral("tsListes"));
    auto *column = new QVBoxLayout(tsListesWidget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    QFrame *Panel3 = makeStrip(tsListesWidget, "Panel3");
    bToProvisoire = makeButton(Panel3, "bToProvisoire", QStringLiteral("vers liste provisoire"));
    bOpenPermanent = makeButton(Panel3, "bOpenPermanent", QStringLiteral("Ouvrir la liste"));
    Panel3->layout()->addWidget(makeLabel(Panel3, QStringLiteral("Liste permanente")));
    Panel3->layout()->addWidget(bToProvisoire);
    static_cast<QHBoxLayout *>(Panel3->layout())->addStretch(1);
    Panel3->layout()->addWidget(bOpenPermanent);

    lbPermanente = new QListView(tsListesWidget);
    lbPermanente->setObjectName(QStringLiteral("lbPermanente"));
    lbPermanente->setAccessibleName(QStringLiteral("Liste permanente"));
    lbPermanente->setModel(&m_permanent);
    lbPermanente->setUniformItemSizes(true);
    lbPermanente->setEditTriggers(QAbstractItemView::NoEditTriggers);

    auto *lower = new QWidget(tsListesWidget);
    auto *lowerColumn = new QVBoxLayout(lower);
    lowerColumn->setContentsMargins(0, 0, 0, 0);
    lowerColumn->setSpacing(0);

    QFrame *Panel2 = makeStrip(lower, "Panel2");
    bPermanent = makeButton(Panel2, "bPermanent", QStringLiteral("vers liste permanente"));
    bVider = makeButton(Panel2, "bVider", QStringLiteral("Vider"));
    bToClipBoard = makeButton(Panel2, "bToClipBoard", QStringLiteral("Copier la ligne"));
    bOpenProvisoire = makeButton(Panel2, "bOpenProvisoire", QStringLiteral("Ouvrir la liste"));
    Panel2->layout()->addWidget(makeLabel(Panel2, QStringLiteral("Liste provisoire")));
    Panel2->layout()->addWidget(bPermanent);
    Panel2->layout()->addWidget(bVider);
    Panel2->layout()->addWidget(bToClipBoard);
    static_cast<QHBoxLayout *>(Panel2->layout())->addStretch(1);
    Panel2->layout()->addWidget(bOpenProvisoire);

    PanelURL = makeStrip(lower, "PanelURL");
    eURL = new QLineEdit(PanelURL);
    eURL->setObjectName(QStringLiteral("eURL"));
    eURL->setAccessibleName(QStringLiteral("URL:"));
    eURL->setToolTip(QStringLiteral(
        "Saisissez ici une adresse web et tapez sur <Entrée> pour l'ajouter à la liste provisoire."));
    PanelURL->layout()->addWidget(makeLabel(PanelURL, QStringLiteral("URL:")));
    PanelURL->layout()->addWidget(eURL);

    lbProvisoire = new QListView(lower);
    lbProvisoire->setObjectName(QStringLiteral("lbProvisoire"));
    lbProvisoire->setAccessibleName(QStringLiteral("Liste provisoire"));
    lbProvisoire->setModel(&m_provisional);
    lbProvisoire->setUniformItemSizes(true);
    lbProvisoire->setEditTriggers(QAbstractItemView::NoEditTriggers);

    lowerColumn->addWidget(Panel2);
    lowerColumn->addWidget(PanelURL);
    lowerColumn->addWidget(lbProvisoire, 1);

    Splitter1 = new QSplitter(Qt::Vertical, tsListesWidget);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setChildrenCollapsible(false);
    Splitter1->addWidget(lbPermanente);
    Splitter1->addWidget(lower);
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    Splitter1->setSizes({139, 300});

    column->addWidget(Panel3);
    column->addWidget(Splitter1, 1);

    connect(bOpenPermanent, &QPushButton::clicked, this, &TfVimbrel::bOpenPermanentClick);
    connect(bOpenProvisoire, &QPushButton::clicked, this, &TfVimbrel::bOpenProvisoireClick);
    connect(bToProvisoire, &QPushButton::clicked, this, &TfVimbrel::bToProvisoireClick);
    connect(bPermanent, &QPushButton::clicked, this, &TfVimbrel::bPermanentClick);
    connect(bVider, &QPushButton::clicked, this, &TfVimbrel::bViderClick);
    connect(bToClipBoard, &QPushButton::clicked, this, &TfVimbrel::bToClipBoardClick);
    // Anywhere in the list, as with a stock list box: beside the entries too.
    lbProvisoire->viewport()->installEventFilter(this);

    for (QWidget *widget :
         std::initializer_list<QWidget *>{lbPermanente, lbProvisoire, eURL, bPermanent, bOpenProvisoire, bOpenPermanent})
        widget->installEventFilter(this);
}

void TfVimbrel::buildTreeTab()
{
    tsArbreWidget = new QWidget(this);
    tsArbreWidget->setObjectName(QStringLiteral("tsArbre"));
    auto *column = new QVBoxLayout(tsArbreWidget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeLegend(tsArbreWidget));

    tvArbre = makePageTreeView(tsArbreWidget, m_engine->tvArbre());
    tvArbre->setAccessibleName(QStringLiteral("Arbre"));
    column->addWidget(tvArbre, 1);
    connect(tvArbre, &QTreeView::doubleClicked, this, [this](const QModelIndex &) { tvArbreDblClick(); });
    tvArbre->viewport()->installEventFilter(this);
}

QWidget *TfVimbrel::pageWidget(TabSheet *sheet, QWidget *container)
{
    QWidget *view = nullptr;
    handle([&] {
        TPage *page = PageOf(sheet);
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
    m_engine->Timer1().stop();
    setAcceptDrops(false);
    bool saved = false;
    handle([&] {
        QList<Text> entries;
        entries.reserve(m_permanent.count());
        for (const ListEntry &entry : m_permanent.entries())
            entries.append(entry.text);
        m_linksFile.save(entries);
        saved = true;
    });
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

void TfVimbrel::showCounters(int loading, int waiting, int loaded)
{
    lCount->setText(QString::number(loading));
    lAttente->setText(QString::number(waiting));
    lChargees->setText(QString::number(loaded));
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

// Lists

int TfVimbrel::selectedIndex(const QListView *list)
{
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
    if (key != Qt::Key_Delete) {
        FormKeyDown(key, modifiers);
        return;
    }
    EntryList &entries = list == lbPermanente ? m_permanent : m_provisional;
    const int index = selectedIndex(list);
    if (index < 0 || index >= entries.count())
        return;
    if (TPage *page = PageOf(entries.at(index))) {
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
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TfVimbrel::dropEvent(QDropEvent *event)
{
    QStringList paths;
    for (const QUrl &url : event->mimeData()->urls())
        paths.append(url.isLocalFile() ? QDir::toNativeSeparators(url.toLocalFile()) : url.toString());
    filesDropped(paths);
    event->acceptProposedAction();
}

bool TfVimbrel::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (watched == eURL) {
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                eURLEnter();
                return true;
            }
            return false;
        }
        if (watched == lbPermanente || watched == lbProvisoire) {
            lbPermanenteKeyDown(static_cast<QListView *>(watched), key->key(), key->modifiers());
            return key->key() == Qt::Key_Delete;
        }
        if (watched == bPaste || watched == bAide || watched == bPermanent || watched == bOpenProvisoire
            || watched == bOpenPermanent) {
            FormKeyDown(key->key(), key->modifiers());
            return false;
        }
    }
    if (event->type() == QEvent::MouseButtonDblClick && lbProvisoire && watched == lbProvisoire->viewport()) {
        lbProvisoireDblClick();
        return true;
    }
    if (event->type() == QEvent::MouseButtonDblClick && tvArbre && watched == tvArbre->viewport()) {
        // A double-click acts on the selected node, also beside the nodes.
        if (!tvArbre->indexAt(static_cast<QMouseEvent *>(event)->position().toPoint()).isValid()) {
            tvArbreDblClick();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TfVimbrel::keyPressEvent(QKeyEvent *event)
{
    // Keys a child control left unhandled come up here too; only those sent to
    // the window itself are its own.
    if (QApplication::focusWidget() == this)
        FormKeyDown(event->key(), event->modifiers());
    QWidget::keyPressEvent(event);
}

// Placement and help

void TfVimbrel::bGaucheClick()
{
    move(0, y());
}

void TfVimbrel::bDroitClick()
{
    move(m_services.workArea().right() + 1 - frameGeometry().width(), y());
}

void TfVimbrel::bAideClick()
{
    handle([this] {
        TPage *page = m_engine->NewPage(nullptr, stringToText(helpFileName()));
        m_engine->NavigatePage(page);
        m_engine->PageControl().setActive(page->Sheet);
    });
}

// Tabs

void TfVimbrel::ActivateTab(TabSheet *sheet)
{
    if (sheet)
        m_engine->PageControl().setActive(sheet);
}

void TfVimbrel::StepTab(bool forward)
{
    TabList &tabs = m_engine->PageControl();
    ActivateTab(tabs.findNextTab(tabs.active(), forward));
}

void TfVimbrel::PreviousTab()
{
    StepTab(false);
}

void TfVimbrel::NextTab()
{
    StepTab(true);
}

void TfVimbrel::HideCurrentTab()
{
    hideCurrentTab(m_engine->PageControl(), m_engine->tsListes(), m_engine->tsArbre());
}

void TfVimbrel::UpdateMultiButtonCaption()
{
    if (miFermer->isChecked())
        bFermePage_Page_suivante->setText(QStringLiteral("Ferme page"));
    else if (miPrecedente->isChecked())
        bFermePage_Page_suivante->setText(QStringLiteral("Précédente"));
    else
        bFermePage_Page_suivante->setText(QStringLiteral("Suivante"));
}

void TfVimbrel::bFermePage_Page_suivanteClick()
{
    if (miFermer->isChecked())
        HideCurrentTab();
    else if (miPrecedente->isChecked())
        PreviousTab();
    else
        NextTab();
}

void TfVimbrel::miFermerClick()
{
    miFermer->setChecked(true);
    UpdateMultiButtonCaption();
}

void TfVimbrel::miPrecedenteClick()
{
    miPrecedente->setChecked(true);
    UpdateMultiButtonCaption();
}

void TfVimbrel::miSuivanteClick()
{
    miSuivante->setChecked(true);
    UpdateMultiButtonCaption();
}

void TfVimbrel::bListesClick()
{
    ActivateTab(m_engine->tsListes());
}

void TfVimbrel::bArbreClick()
{
    ActivateTab(m_engine->tsArbre());
}

void TfVimbrel::bPremierePageClick()
{
    ActivateTab(m_engine->PageControl().at(2));
}

void TfVimbrel::bDernierePageClick()
{
    TabList &tabs = m_engine->PageControl();
    ActivateTab(tabs.at(tabs.count() - 1));
}

TPage *TfVimbrel::activeBrowsingPage() const
{
    TPage *page = PageOf(m_engine->PageControl().active());
    return page && page->Browser ? page : nullptr;
}

void TfVimbrel::bPreviousClick()
{
    handle([this] {
        if (TPage *page = activeBrowsingPage())
            page->Browser->GoBack();
    });
}

void TfVimbrel::bNextClick()
{
    handle([this] {
        if (TPage *page = activeBrowsingPage())
            page->Browser->GoForward();
    });
}

void TfVimbrel::bRefreshClick()
{
    handle([this] {
        TPage *page = activeBrowsingPage();
        if (!page)
            return;
        // Cleared first, so that the reload is not caught as a click and its
        // completion counts again.
        page->Loaded = false;
        page->Browser->Refresh2();
    });
}

// Tree

void TfVimbrel::TsPageShow(TabSheet *sheet)
{
    TPage *page = PageOf(sheet);
    if (!page || !page->Node)
        return;
    const QModelIndex index = m_engine->tvArbre().indexOf(page->Node);
    if (tvArbre->currentIndex() == index)
        return;
    // The selection follows the active tab, the view does not: a page started
    // while the tree is in view would otherwise undo the user's own scrolling.
    const int horizontal = tvArbre->horizontalScrollBar()->value();
    const int vertical = tvArbre->verticalScrollBar()->value();
    tvArbre->setCurrentIndex(index);
    tvArbre->horizontalScrollBar()->setValue(horizontal);
    tvArbre->verticalScrollBar()->setValue(vertical);
}

void TfVimbrel::tsArbreShow()
{
    tvArbre->setFocus();
}

void TfVimbrel::tvArbreDblClick()
{
    TPage *page = PageOf(m_engine->tvArbre().nodeAt(tvArbre->currentIndex()));
    if (!page || !page->Sheet)
        return;
    m_engine->PageControl().setTabVisible(page->Sheet, true);
    m_engine->PageControl().setActive(page->Sheet);
}
