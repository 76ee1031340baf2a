#pragma once
// "Save the certificate as...": asked by the Records window and by the commissioning window
// after a run, so it lives below both.
struct TestRecord;

// Asks where to save `record`'s certificate (through the dialogs facade) and writes it; an
// error box when it cannot be written. False when nothing was written.
bool SaveCertificateAs(const TestRecord& record);
