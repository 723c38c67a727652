#pragma once

class QObject;

// Checks every change of each grid's model (views/DbGridModel) under root,
// from now on and for as long as the model lives, against the rules of
// QAbstractItemModel (QAbstractItemModelTester): a rule broken fails the
// test function running.
void checkGridModels(const QObject *root);
