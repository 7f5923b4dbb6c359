#include "webenginebrowser.h"

#include "adapterpage.h"
#include "pagescripts.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFindTextResult>
#include <QWebEngineHistory>
#include <QWebEngineProfile>
#include <QWebEngineScript>

#include <utility>

// The document's life: the view's events and the user's input in it, and the
// live-page budget's questions to the page.

bool WebEngineBrowser::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
        if (watched == m_view)
            onViewShown();
        break;
    case QEvent::Hide:
        if (watched == m_view)
            onViewHidden();
        break;
    case QEvent::Resize:
        if (watched == m_view && m_view->width() > 0)
            m_shared.shownWidth = m_view->width();
        break;
    case QEvent::ChildAdded:
        if (watched == m_view)
            watchEngineWidget(static_cast<QChildEvent *>(event)->child());
        break;
    case QEvent::KeyPress:
        onKeyPress(*static_cast<QKeyEvent *>(event));
        break;
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin:
        onUserInput();
        break;
    default:
        break;
    }
    return BrowserControl::eventFilter(watched, event);
}

void WebEngineBrowser::onViewShown()
{
    m_lastShown = m_shared.tick();
    m_seenSinceKept = true;
    m_shared.inView = this;
    // A question asked of the page, or a snapshot being written, is moot, and
    // whatever kept it is weighed again when it next leaves the view.
    if (m_life == DocumentLife::Discarded)
        bringBack(false);
    setLife(DocumentLife::Live);
    if (documentLost())
        QMetaObject::invokeMethod(
            this, [this] { recoverIfNeeded(); }, Qt::QueuedConnection);
    // Another page may now be out of view.
    Q_EMIT budgetLookWanted();
}

void WebEngineBrowser::onViewHidden()
{
    Q_EMIT budgetLookWanted();
}

void WebEngineBrowser::watchEngineWidget(QObject *child)
{
    // The engine's own widget inside the view gets the user's input, and
    // would take drops.
    if (auto *widget = qobject_cast<QWidget *>(child)) {
        widget->installEventFilter(this);
        widget->setAcceptDrops(false);
    }
}

void WebEngineBrowser::onKeyPress(const QKeyEvent &key)
{
    if (!key.text().isEmpty() || key.key() == Qt::Key_Backspace || key.key() == Qt::Key_Delete)
        m_typedInto = true;
    onUserInput();
}

void WebEngineBrowser::onUserInput()
{
    m_userInput.start();
}

void WebEngineBrowser::wake()
{
    if (m_life != DocumentLife::Discarded)
        return;
    Q_ASSERT(m_state == LoadState::Idle);
    setLife(DocumentLife::Live);
    // Brought back from a session's file and never shown: nothing to wake.
    if (!m_page)
        return;
    enter(LoadState::Recovering);
    m_page->setLifecycleState(QWebEnginePage::LifecycleState::Active);
}

// A discarded page's document comes back from its snapshot, or, with none,
// from its site. activate: the page is not about to be shown, which would wake
// the engine's page by itself (this filter sees the view's Show before the
// view does).
void WebEngineBrowser::bringBack(bool activate)
{
    Q_ASSERT(m_life == DocumentLife::Discarded && m_state == LoadState::Idle);
    setLife(DocumentLife::Live);
    // A page let go while it showed its snapshot wakes into that same file.
    if (!m_snapshot.isEmpty() && !showsSnapshot()) {
        enter(LoadState::RestoringSnapshot);
        ensurePage()->load(QUrl::fromLocalFile(m_snapshot));
        return;
    }
    enter(LoadState::Recovering);
    if (activate)
        m_page->setLifecycleState(QWebEnginePage::LifecycleState::Active);
}

bool WebEngineBrowser::showsSnapshot() const
{
    return m_page && !m_snapshot.isEmpty() && m_page->url() == QUrl::fromLocalFile(m_snapshot);
}

// In a snapshot, a link to a section of the document itself is announced as a
// navigation to the site; in the live document it only scrolls.
bool WebEngineBrowser::withinSnapshot(const QUrl &url)
{
    if (!url.hasFragment() || !showsSnapshot()
        || url.adjusted(QUrl::RemoveFragment) != m_documentUrl.adjusted(QUrl::RemoveFragment))
        return false;
    m_page->runJavaScript(PageScripts::scrollToSection(url.fragment(QUrl::FullyDecoded)),
                          QWebEngineScript::ApplicationWorld);
    return true;
}

bool WebEngineBrowser::liveOutOfView() const
{
    return m_page && m_state == LoadState::Idle && m_hasDocument && m_life != DocumentLife::Discarded && !documentLost()
           && !m_foreignLoad && m_page->lifecycleState() == QWebEnginePage::LifecycleState::Active
           && !(m_view && m_view->isVisible());
}

BudgetCandidate WebEngineBrowser::candidate() const
{
    BudgetCandidate c;
    c.lastShown = m_lastShown;
    c.completedAt = m_completedAt;
    c.loading = Busy() || restoring();
    c.live = liveOutOfView() && m_life == DocumentLife::Live;
    c.kept = m_life == DocumentLife::Kept;
    c.inView = m_shared.inView == this;
    return c;
}

WebEngineBrowser::LetGo WebEngineBrowser::discard()
{
    if (m_life != DocumentLife::Live || !liveOutOfView())
        return LetGo::Refused;
    // A page whose load failed keeps what it shows: brought back, it would be
    // fetched again, and either way it is not a document to keep as read.
    if (m_ended.failed) {
        setLife(DocumentLife::Kept);
        return LetGo::Refused;
    }
    if (!m_lastShown) {
        // Never shown: its place in the document is the address's own.
        m_savedScroll.reset();
        startSnapshot();
        return m_life == DocumentLife::Discarded ? LetGo::Done
               : m_life == DocumentLife::Saving  ? LetGo::Asked
                                                 : LetGo::Refused;
    }
    // Where the reader left the document, to put it back there (the engine
    // brings a discarded page back at its top), and whether the user changed
    // something in it that a fresh copy would not have: the engine's own
    // check (in finishDiscard) does not see a form typed into.
    setLife(DocumentLife::Asking);
    const quint64 asked = ++m_discardAsked;
    m_page->runJavaScript(PageScripts::documentState(), QWebEngineScript::ApplicationWorld,
                          [this, asked](const QVariant &value) {
                              // Also called, empty, when the page goes first;
                              // an answer to an earlier question is stale.
                              if (m_life == DocumentLife::Asking && asked == m_discardAsked)
                                  onDiscardAnswer(value);
                          });
    return LetGo::Asked;
}

void WebEngineBrowser::onDiscardAnswer(const QVariant &value)
{
    // Whatever is decided, the budget looks again.
    setLife(DocumentLife::Live);
    const QVariantList answer = value.toList();
    if (answer.size() != 3)
        return;
    // Frames of other sites cannot be read: a page the user typed in is kept
    // whole then.
    const auto state = PageScripts::DocumentState(answer.at(2).toInt());
    if (state == PageScripts::DocumentState::Changed || (state == PageScripts::DocumentState::Unknown && m_typedInto)) {
        setLife(DocumentLife::Kept);
        return;
    }
    m_savedScroll = QPointF(answer.at(0).toDouble(), answer.at(1).toDouble());
    startSnapshot();
}

// A document let go is shown again from the file that kept it, written as it
// completed; one not written yet is waited for, else written now.
void WebEngineBrowser::startSnapshot()
{
    // The engine cannot save the file a page shows: that page keeps it. A
    // copy taken before the reader last saw the page may lack what reading
    // it brought in (images loaded on scrolling, a section opened): written
    // again then, in the old copy's place.
    if (showsSnapshot() || m_shared.snapshotFolder.isEmpty() || (!keptDocument().isEmpty() && !m_seenSinceKept)) {
        finishDiscard();
        return;
    }
    setLife(DocumentLife::Saving);
    if (!m_savingTo.isEmpty() && m_savingFor == m_completedAt)
        return;
    startSave();
}

QString WebEngineBrowser::keptDocument() const
{
    const bool read = m_hasDocument && !m_ended.failed;
    return read && !m_snapshot.isEmpty() && m_snapshotFor == m_completedAt ? m_snapshot : QString();
}

// The completed document is written to disk as it is, to be shown again in
// its place without the site (let go, or after a bad end): its text, images
// and styles, not its scripts. The engine writes it on its own threads.
// The completed document has no copy yet, nor one being written, and may get
// one: asked when the wait starts, and again when the page has answered.
bool WebEngineBrowser::wantsCopy() const
{
    return !m_shared.snapshotFolder.isEmpty() && m_page && !m_ended.failed && !m_ended.outcome.failed()
           && m_state == LoadState::Idle && m_hasDocument && keptDocument().isEmpty()
           && !(!m_savingTo.isEmpty() && m_savingFor == m_completedAt);
}

void WebEngineBrowser::settleThenKeep()
{
    m_copyWaiting.invalidate();
    m_keepWait.start();
}

void WebEngineBrowser::startCopy()
{
    m_copyWaiting.invalidate();
    keepDocument();
}

void WebEngineBrowser::keepDocument()
{
    if (!wantsCopy())
        return;
    // The engine stops the page to write it: a refresh the document still
    // waits for would never come (nor the page it makes), so the copy waits
    // for it. Only a document the engine lays out itself can be written as
    // it is: a PDF's viewer would be fetched again from the site.
    const quint64 completed = m_completedAt;
    const quint64 asked = ++m_copyQuestions;
    m_copyAsked = true;
    m_page->runJavaScript(PageScripts::keepState(), QWebEngineScript::ApplicationWorld,
                          [this, self = QPointer<WebEngineBrowser>(this), completed, asked](const QVariant &value) {
                              // Also called, empty, when the page goes first, and a page let go
                              // by replacePage may go after this browser.
                              if (!self || asked != m_copyQuestions)
                                  return;
                              m_copyAsked = false;
                              const QVariantList state = value.toList();
                              if (completed != m_completedAt || state.size() != 2 || !wantsCopy()
                                  || !PageScripts::keepsAsItIs(state.at(0).toString())
                                  || (state.at(1).toBool() && !m_refreshSeen)) {
                                  // Another copy may go in its place.
                                  Q_EMIT copyLookWanted();
                                  return;
                              }
                              startSave();
                          });
}

void WebEngineBrowser::startSave()
{
    static constexpr int SaveTimeoutMs = 30000;
    const QString path =
        QDir(m_shared.snapshotFolder).filePath(QString::number(++m_shared.snapshots) + QStringLiteral(".mhtml"));
    m_savingTo = path;
    m_savingFor = m_completedAt;
    m_saveTimeout.start(SaveTimeoutMs);
    m_page->save(path, QWebEngineDownloadRequest::MimeHtmlSaveFormat);
}

void WebEngineBrowser::restoreKept(const QString &file, const QString &address, const QString &title)
{
    // Only a page that never loaded is brought back so.
    if (m_page || m_state != LoadState::Idle || m_life != DocumentLife::Live)
        return;
    m_snapshot = file;
    m_documentUrl = QUrl(address);
    m_keptTitle = title;
    m_hasDocument = true;
    m_ended = LoadEnd{};
    m_completedAt = m_shared.tick();
    m_snapshotFor = m_completedAt;
    // Let go, as far as the budget sees it: the file is read once shown.
    setLife(DocumentLife::Discarded);
}

bool WebEngineBrowser::takeDownload(QWebEngineDownloadRequest *download)
{
    if (download->isSavePageDownload()) {
        // Known by the file it writes: the page that asked for it may be gone
        // already, and the request cannot be asked for its page then.
        const QString path =
            QDir::cleanPath(QDir(download->downloadDirectory()).filePath(download->downloadFileName()));
        if (m_savingTo.isEmpty() || path != QDir::cleanPath(m_savingTo))
            return false;
        m_saveDownload = download;
        connect(download, &QWebEngineDownloadRequest::isFinishedChanged, this, [this, download, path] {
            if (!download->isFinished())
                return;
            const bool written = download->state() == QWebEngineDownloadRequest::DownloadCompleted;
            // The engine gives no reason a copy was not written: the folder
            // is asked whether it takes files.
            const QString refusal = written ? QString() : diskRefusal(QFileInfo(path).absolutePath());
            if (!refusal.isEmpty())
                reportKeepFailure(path, refusal);
            onSnapshotWritten(path, written, !refusal.isEmpty());
            // The profile keeps every download it made until it goes.
            download->deleteLater();
        });
        return true;
    }
    // Only a load under way is answered by a download; the request's page is
    // not asked otherwise (it may be gone).
    if (!m_page || !Busy() || download->page() != m_page)
        return false;
    // The program saves nothing behind the user's back: the page says what
    // it was offered.
    if (Busy())
        m_download =
            LoadOutcome{LoadOutcome::Kind::Download, 0, download->downloadFileName(), download->mimeType(), {}};
    download->cancel();
    if (m_download && m_downloadWait.isActive()) {
        m_downloadWait.stop();
        m_ended = LoadEnd{*m_download, false, false};
        complete();
    }
    return true;
}

void WebEngineBrowser::onSnapshotWritten(const QString &path, bool written, bool diskFailed)
{
    // A save given up on that ends late is an earlier document's.
    if (!path.isEmpty() && QFileInfo(path).fileName() != QFileInfo(m_savingTo).fileName()) {
        QFile::remove(path);
        return;
    }
    m_saveTimeout.stop();
    m_savingTo.clear();
    Q_EMIT copyLookWanted();
    if (!written) {
        if (!path.isEmpty())
            QFile::remove(path);
        // A document that cannot be kept is not let go; nor is one the disk
        // refused, which it would refuse again. One that took too long may
        // be written when the budget asks.
        if (m_life == DocumentLife::Saving || (diskFailed && m_life == DocumentLife::Live))
            setLife(DocumentLife::Kept);
        return;
    }
    dropSnapshot();
    m_snapshot = path;
    m_snapshotFor = m_savingFor;
    m_seenSinceKept = m_view && m_view->isVisible();
    Q_EMIT DocumentKept(this);
    // Let go, or kept after all; else alive, as before the question.
    if (m_life == DocumentLife::Saving && !finishDiscard() && m_life == DocumentLife::Saving)
        setLife(DocumentLife::Live);
}

QString WebEngineBrowser::diskRefusal(const QString &folder)
{
    if (!QFileInfo(folder).isDir())
        return QStringLiteral("le dossier n'existe pas");
    QFile probe(QDir(folder).filePath(QStringLiteral(".essai-%1").arg(QCoreApplication::applicationPid())));
    const QByteArray block(4096, '\0');
    const bool taken = probe.open(QIODevice::WriteOnly) && probe.write(block) == block.size() && probe.flush();
    const QFileDevice::FileError error = probe.error();
    probe.close();
    probe.remove();
    if (taken)
        return {};
    return error == QFileDevice::ResourceError ? QStringLiteral("le disque est plein")
           : error == QFileDevice::OpenError   ? QStringLiteral("accès refusé")
                                               : QStringLiteral("écriture impossible");
}

// Once for the program: every page that cannot be kept stays alive, so the
// reader loses nothing but the copy.
void WebEngineBrowser::reportKeepFailure(const QString &path, const QString &why)
{
    if (m_shared.keepFailureReported || !m_shared.keepFailed)
        return;
    m_shared.keepFailureReported = true;
    m_shared.keepFailed(QStringLiteral("Les pages lues ne peuvent pas être gardées sur le disque (%1, dans %2) : elles "
                                       "restent ouvertes, et une fin brutale les ferait charger de nouveau depuis leur "
                                       "site.")
                            .arg(why, QDir::toNativeSeparators(QFileInfo(path).absolutePath())));
}

void WebEngineBrowser::dropSnapshot()
{
    if (m_snapshot.isEmpty())
        return;
    QFile::remove(m_snapshot);
    m_snapshot.clear();
}

bool WebEngineBrowser::finishDiscard()
{
    if (!liveOutOfView() || m_shared.inView == this)
        return false;
    // The engine weighs what a page would lose (a form the user filled, its
    // tie to the page that opened it, sound playing) only once it is frozen.
    m_page->setLifecycleState(QWebEnginePage::LifecycleState::Frozen);
    if (m_page->recommendedState() != QWebEnginePage::LifecycleState::Discarded) {
        m_page->setLifecycleState(QWebEnginePage::LifecycleState::Active);
        setLife(DocumentLife::Kept);
        return false;
    }
    m_page->setLifecycleState(QWebEnginePage::LifecycleState::Discarded);
    setLife(DocumentLife::Discarded);
    return true;
}

void WebEngineBrowser::readText()
{
    if (!m_page || m_ended.outcome.failed())
        return;
    const quint64 completed = m_completedAt;
    // The page asked, by address alone: the answer may come from inside its
    // destructor, when it is no AdapterPage any more.
    const QObject *asked = m_page.data();
    const QString url = m_page->url().toString();
    m_page->toPlainText([this, self = QPointer<WebEngineBrowser>(this), asked, completed, url](const QString &text) {
        // Also called, empty, when the page goes first: the destructor clears
        // m_completedAt before it lets its page go (so m_page, going, is not
        // read), replacePage has put another page in its place, and a page
        // let go by replacePage may go after this browser.
        if (self && completed == m_completedAt && static_cast<const QObject *>(m_page.data()) == asked)
            Q_EMIT DocumentText(this, url, text);
    });
}

void WebEngineBrowser::findText(const QString &text, bool backward)
{
    m_findText = text;
    m_findBackward = backward;
    findWhenShown();
}

void WebEngineBrowser::findWhenShown()
{
    if (m_findText.isEmpty() || !m_page || m_state != LoadState::Idle || m_life == DocumentLife::Discarded
        || !m_hasDocument)
        return;
    const QString text = std::exchange(m_findText, QString());
    const QPointer<WebEngineBrowser> self = this;
    m_page->findText(text, m_findBackward ? QWebEnginePage::FindBackward : QWebEnginePage::FindFlags(),
                     [self](const QWebEngineFindTextResult &result) {
                         if (self)
                             Q_EMIT self->TextFound(self, result.numberOfMatches(), result.activeMatch());
                     });
}
