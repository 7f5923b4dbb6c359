#pragma once

#include "pageengine.h"

// Shows a page's tab and makes the tab that was active the active one again,
// as a completed page's tab is shown while clicks are intercepted. Unlike a
// completion, the page is active for a moment, so the tree's selection may be
// left on its node when the tab active before is not a page's.
inline void showTab(PageEngine &engine, const TPage *page)
{
    TabSheet *active = engine.PageControl().active();
    engine.ShowPage(page);
    engine.ActivateTab(active);
}
