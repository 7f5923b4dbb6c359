#pragma once

#include "pageengine.h"

// Shows a page's tab and leaves the active tab where it was, as a completed
// page's tab is shown while clicks are intercepted.
inline void showTab(PageEngine &engine, TPage *page)
{
    TabSheet *active = engine.PageControl().active();
    engine.ShowPage(page);
    engine.ActivateTab(active);
}
