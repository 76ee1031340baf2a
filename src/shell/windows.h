#pragma once
// The program's windows, each created once at start-up and living until the end.
class TMainFrm;
class TOpzioniFrm;
class QDialog;

extern TMainFrm* MainFrm;
extern TOpzioniFrm* OpzioniFrm;
// Views; null until their window exists.
extern QDialog* MonitorFrm;
extern QDialog* TesterFrm;
extern QDialog* ParametriFrm;
extern QDialog* ParametriBoolFrm;
extern QDialog* SerializzazioneFrm;
