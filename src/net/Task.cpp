/*
 * Keeps the yarn as a borrowed pointer and frees only the task's data.
 */
#include "net/Task.h"

VxTask::VxTask(VxYarn* yarn) : FYarn(yarn) {}

VxTask::~VxTask() = default;
