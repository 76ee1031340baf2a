/*
 * Keeps the installed navigator behind a file-level pointer. The pointer starts at, and falls back
 * to, an instance that offers no view and whose calls do nothing.
 */
#include "widgets/navigator.h"

namespace {
class NoViews : public Navigator {
  public:
    bool HasView(ViewId) const override { return false; }
    void HandOver(ViewId) override {}
    void Open(ViewId) override {}
    NoteEditOutcome EditNote(int) override { return {}; }
};
NoViews g_none;
Navigator* g_current = &g_none;
} // namespace

Navigator& Nav() {
    return *g_current;
}
void SetNavigator(Navigator* navigator) {
    g_current = navigator ? navigator : &g_none;
}
