// What a program's checks use of the runner, and the only header of the runner they include: the
// check records and the entry that runs a table of them; inside a body, failing the check, the
// running check's name and the releases an interrupt or an allocation failure calls for; and the
// reading of a program's own variables, refused as the runner refuses its own.
#pragma once

#include "runner/check.h"               // CheckRecord, integration_check
#include "runner/cli/accept_reading.h"  // accept_reading
#include "runner/cli/variables.h"       // VariableRefusal, refuse
#include "runner/failure/fail.h"        // fail, on_allocation_failure, kUnexpectedError
#include "runner/run/entry.h"           // run_check_table
#include "runner/run/interrupt.h"       // on_interrupt
#include "runner/run/run_loop.h"        // running_check_name
