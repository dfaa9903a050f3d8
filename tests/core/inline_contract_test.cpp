// A translated unit sees the shared routines only through core/psx_inline.h under their contract
// names; they must compute exactly what the runtime's out-of-line copies compute.
#define PSX_INLINE_CONTRACT_NAMES
#include "core/psx_inline.h"

#define CONTRACT_SEQUENCE contract_sequence_inline
#include "contract_sequence.inc"
