#pragma once
// Windows that sit beside the design's windows (the trace, the chart): opened from any window
// by an application-wide key, never modal themselves, and usable while a modal view runs.
#include <QKeySequence>

class QObject;
class QWidget;

// Shows `window` in front. While a modal window is open the tool window becomes its child, so
// that the modality does not block it; otherwise it stands on its own.
void ShowToolWindow(QWidget* window);
// `keys` pressed in any window of the program, modal ones included, show `window`. The key is
// watched for as long as `owner` lives.
void AddToolWindowKey(QObject* owner, const QKeySequence& keys, QWidget* window);
