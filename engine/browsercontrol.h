#pragma once

#include "loadoutcome.h"

#include <QObject>
#include <QString>

class QWidget;
class TPage;

// Where a navigation comes from: the user acting in the page (a click, a key,
// a button of the program), or the page by itself (a timer, a refresh, a script).
enum class NavigationOrigin { User, Page };

// One page's embedded browser. This is the only way the program reaches a
// browser engine: the real adapter wraps Qt WebEngine, tests use a scripted
// double. Operations never throw: a load that fails still completes, with
// whatever document the engine shows for it.
class BrowserControl : public QObject
{
    Q_OBJECT

public:
    explicit BrowserControl(QObject *owner) : QObject(owner) {}
    ~BrowserControl() override = default;

    // The page this control belongs to; a back-reference only.
    const TPage *tag() const { return m_tag; }
    void setTag(const TPage *page) { m_tag = page; }

    // Starts loading url, bypassing the cache. Busy reads true from here until
    // the document completes. BeforeNavigate2 for it may come before this returns.
    virtual void Navigate(const QString &url) = 0;
    virtual void GoBack() = 0;
    virtual void GoForward() = 0;
    // Fetches the document again, bypassing every cache.
    virtual void Refresh2() = 0;
    virtual bool Busy() const = 0;
    // The load ended on a login the user is being asked for: the page waits,
    // not busy, and loads again once the user has answered.
    virtual bool AwaitingLogin() const { return false; }
    // The current document's title.
    virtual QString LocationName() const = 0;
    // What came back for the load that completed last: read when
    // DocumentComplete is delivered.
    virtual LoadOutcome outcome() const = 0;

    // The file on disk that keeps the current document as it completed, to be
    // shown again without its site after a bad end; empty when there is none
    // (not written yet, a failed load, nowhere to keep it).
    virtual QString keptDocument() const { return {}; }
    // Shows the document kept in file, which completed at address with this
    // title, in place of loading it: the page reads as loaded at once, and
    // reads the file only when first shown. Refresh2 asks the site again.
    virtual void restoreKept(const QString &file, const QString &address, const QString &title)
    {
        Q_UNUSED(file);
        Q_UNUSED(address);
        Q_UNUSED(title);
    }

    // Looks for text in the document shown, from the occurrence marked last
    // on (backward: before it), and marks what it finds; TextFound tells what
    // came of it. A document being brought back is looked in once it is there.
    virtual void findText(const QString &text, bool backward)
    {
        Q_UNUSED(text);
        Q_UNUSED(backward);
    }

    // The widget that shows the document, made the first time it is asked for
    // (when the page's tab is first shown) and given to parent. A control that
    // shows nothing may return nullptr.
    virtual QWidget *view(QWidget *parent) = 0;

Q_SIGNALS:
    // Before every navigation, the control's own ones included; a handler that
    // sets *cancel to true stops it.
    void BeforeNavigate2(BrowserControl *sender, const QString &url, NavigationOrigin origin, bool *cancel);
    void DocumentComplete(BrowserControl *sender, const QString &url);
    // The page asks for a new window; a handler puts the control that is to
    // load it into *ppDisp. Left null, the request is refused.
    void NewWindow2(BrowserControl *sender, BrowserControl **ppDisp);
    void StatusTextChange(BrowserControl *sender, const QString &text);
    // Busy or AwaitingLogin may read otherwise than before.
    void StateChanged(BrowserControl *sender);
    // keptDocument names another file, or none.
    void DocumentKept(BrowserControl *sender);
    // The text of the document at url, which completed last with a page
    // outcome (not a failure, not a download), read once it completed.
    void DocumentText(BrowserControl *sender, const QString &url, const QString &text);
    // What findText found: how many occurrences, and which of them (from 1)
    // is marked; 0 and 0 when none.
    void TextFound(BrowserControl *sender, int matches, int active);

private:
    const TPage *m_tag = nullptr;
};

// Makes browser controls; owner becomes their QObject parent.
class BrowserFactory
{
public:
    virtual ~BrowserFactory() = default;
    virtual BrowserControl *createBrowser(QObject *owner) = 0;
};
