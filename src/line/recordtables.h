#pragma once
// The test records' tables on the line server, each column written once: its name, type and the
// schema version that brought it, what a bench sends into it and how a listing reads it back.
#include "records/testrecord.h"

#include <QString>
#include <vector>

class QSqlQuery;

struct ColumnDef {
    const char* name;
    const char* type; // with its constraints, as ADD COLUMN takes it
    int since = 1;
};

// The schema's columns of test_record, test_step and test_measurement.
std::vector<ColumnDef> TestRecordColumns();
std::vector<ColumnDef> TestStepColumns();
std::vector<ColumnDef> TestMeasurementColumns();

// Writes the record, its steps and its measurements as this station's (the parts replaced as a
// whole), with `q` inside the caller's transaction. On failure *code is the server's SQLSTATE.
bool UpsertTestRecord(QSqlQuery& q, const QString& stationId, const TestRecord& r, QString* code);

// "SELECT <record columns> FROM test_record r" for a listing, and the record read from its row.
QString TestRecordSelect();
void ReadTestRecord(const QSqlQuery& q, TestRecord& r);
// "SELECT <measurement columns>, <record id, station name, start> FROM test_measurement m JOIN
// test_record r ..." and the value read from its row.
QString MeasuredSelect();
void ReadMeasured(const QSqlQuery& q, MeasuredValue& v);
