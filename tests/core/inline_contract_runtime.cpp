/*
 * Builds the shared sequence against the runtime's headers, as the out-of-line copy.
 */
#include "core/psx_cycles.h"
#include "core/psx_loads.h"

#define CONTRACT_SEQUENCE contract_sequence_runtime
#include "contract_sequence.inc"
