#pragma once
// The customer table: codes "A" to "M" for customer codes 0 to 12, and an empty 14th entry.
// The names belong to the installation and are read from def/Clienti.csv, one line per code
// ("A;Name"); a missing or damaged file leaves the neutral default names, said once per run.
#include <QString>
#include <array>

struct CustomerEntry {
    QString Code; // at most 3 characters
    QString Name; // at most 25 characters
};

constexpr int CustomerCount = 14;
using CustomerTableType = std::array<CustomerEntry, CustomerCount>;

// Read on first use from DataDir() + "def/Clienti.csv".
const CustomerTableType& CustomerTable();
// The code of entry 0..13, empty for any other customer code.
QString CustomerCodeLetter(int customerCode);
// One item of the customer list: code, " = ", name.
QString CustomerItemText(int customerCode);

// Reads the table again from `path` (the installation's file when empty) and reports a missing
// or damaged file again. For tests and for a program that changes its directory.
void ReloadCustomerTable(const QString& path = QString());
