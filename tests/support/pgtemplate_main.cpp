// Makes the PostgreSQL template that the line-server tests copy (a ctest fixture), unless the one
// there was made by this server.
// A machine without the server gets a message and no template: the tests then say so themselves.
#include "support/pgcluster.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 1;
    }
    QString why;
    if (!PgCluster::MakeSharedTemplate(QString::fromLocal8Bit(argv[1]), &why))
        std::fprintf(stderr, "no shared template: %s\n", qPrintable(why));
    return 0;
}
