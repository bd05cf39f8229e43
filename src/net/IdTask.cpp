/*
 * Records that the before-run step was reached, then calls PrepareRun.
 */
#include "net/IdTask.h"

TIdTask::TIdTask(TIdYarn* yarn) : FYarn(yarn) {}

TIdTask::~TIdTask() = default;

void TIdTask::DoBeforeRun() {
  FBeforeRunDone = true;
  PrepareRun();
}
