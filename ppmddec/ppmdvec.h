// Work over a large context's states on the vector unit, where there is one: masked
// sums, four states to a part, and the search for a symbol. The scalar loops beside
// their callers are the reference.
#pragma once
#include <cstdint>
#include "ppmddec/ppmdmodel.h"

namespace bxppmd {

// Contexts with fewer states than this are left to the scalar loops.
constexpr unsigned kVectorStates = 33;

#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
// count states from stats, a list inside the model block; mask is -1 for a symbol that
// counts and 0 for one masked. Fills parts (4 per 16 states begun, at most 64) with the
// counted frequencies of each four states, *total with their sum and *counted with how
// many states counted. False, touching nothing, when the processor lacks the
// instructions or the switch is off.
bool masked_sums(const State* stats, unsigned count, const int8_t* mask, uint16_t* parts, uint32_t* total,
                 unsigned* counted);
// The first of count states with the symbol; null when none has it, the processor
// lacks the instructions or the switch is off.
State* vector_find(State* stats, unsigned count, uint8_t symbol);
// For tests: false leaves everything to the scalar loops.
extern bool g_vector_unit;
// Whether this processor has the instructions.
bool vector_unit_present();
#else
inline bool g_vector_unit = false;
inline bool vector_unit_present() { return false; }
inline bool masked_sums(const State*, unsigned, const int8_t*, uint16_t*, uint32_t*, unsigned*) { return false; }
inline State* vector_find(State*, unsigned, uint8_t) { return nullptr; }
#endif

// The state of a context with more than one that has the symbol, which it must have.
inline State* find_state(State* stats, unsigned count, uint8_t symbol) {
    if (stats->symbol == symbol) return stats;
    if (count >= kVectorStates)
        if (State* s = vector_find(stats, count, symbol)) return s;
    State* s = stats + 1;
    while (s->symbol != symbol) s++;
    return s;
}

}  // namespace bxppmd
