#pragma once
// How a view reaches another view without knowing the main window: the shell installs its
// navigator, tests a recorder. With none installed no other view is available.

enum class ViewId { Monitor, Tester, Parametri, ParametriBool, Serializzazione, Collaudo, ArchivioNote, EditNota };

class Navigator {
  public:
    virtual ~Navigator() = default;
    virtual bool HasView(ViewId view) const = 0;
    // The calling view closes; `next` opens once it has.
    virtual void HandOver(ViewId next) = 0;
    // Opens `view` modally on top of the caller and returns when it closes.
    virtual void Open(ViewId view) = 0;
};

Navigator& Nav();
// nullptr puts back the one that offers no view.
void SetNavigator(Navigator* navigator);
