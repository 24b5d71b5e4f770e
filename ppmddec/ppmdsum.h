// Sums over a context's states with symbols masked out, four states to a part,
// on the vector unit where there is one; the decoder's own loop is the reference.
#pragma once
#include <cstdint>
#include "ppmddec/ppmdmodel.h"

namespace bxppmd {

#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
// count states from stats, a list inside the model block; mask is -1 for a symbol that
// counts and 0 for one masked. Fills parts (4 per 16 states begun, at most 64) with the
// counted frequencies of each four states, *total with their sum and *counted with how
// many states counted. False, touching nothing, when the processor lacks the
// instructions or the switch is off.
bool masked_sums(const State* stats, unsigned count, const int8_t* mask, uint16_t* parts, uint32_t* total,
                 unsigned* counted);
// For tests: false makes masked_sums decline, so the scalar loop decodes everything.
extern bool g_vector_sums;
#else
inline bool g_vector_sums = false;
inline bool masked_sums(const State*, unsigned, const int8_t*, uint16_t*, uint32_t*, unsigned*) { return false; }
#endif

}  // namespace bxppmd
