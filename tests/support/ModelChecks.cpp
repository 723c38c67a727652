#include "ModelChecks.h"

#include "views/DbGridModel.h"

#include <QAbstractItemModelTester>

void checkGridModels(const QObject *root)
{
    for (DbGridModel *model : root->findChildren<DbGridModel *>()) {
        // Reported as Qt Test failures, so that the test function that made
        // the change fails and the others still run.
        new QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::QtTest,
                                     model);
    }
}
