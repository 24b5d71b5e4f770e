// The PPMd model and its sub-allocator: 32-bit offsets into one block, so that the model
// has the same layout and memory size in the 32-bit stubs and the 64-bit tools.
#include "ppmddec/ppmdmodel.h"
#include "ppmddec/ppmdvec.h"
#include "common/BxWin32.h"
#include <cstdlib>
#include <cstring>

namespace bxppmd {

#ifdef BX_PPMD_THREADS
// Each thread has its own model, so encoders on several threads share no state.
__thread Model g_model;
#else
Model g_model;
#endif
// Indexed by the top four bits of a binary probability (prob >> 10) after an escape; the entry
// becomes init_esc.
const uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

namespace {

// Written as the first word of each free block; glue_free_blocks, expand_text_area and freeze mode
// tell free blocks by it.
constexpr uint32_t kEmptyNode = 0xFFFFFFFFu;
// cut_off keeps a binary context whose successor was removed only at this order or lower.
constexpr unsigned kCutOffBound = 9;
// Initial binary probabilities, divided by a count derived from ns2indx in restart_model.
const uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};

// A free block: the stamp marks it free, nu is its length in units.
struct Node {
    uint32_t stamp;
    // Offset of the next node on the same free list; 0 ends the list, as offset 0 is the null
    // link.
    uint32_t next;
    uint32_t nu;
};

// Model links are 32-bit offsets from base, so the layout does not depend on the pointer size.
inline uint32_t ref_of(const void* ptr) { return uint32_t(static_cast<const uint8_t*>(ptr) - g_model.base); }
inline uint8_t* at(uint32_t ref) { return g_model.base + ref; }
inline Node* node_at(uint32_t ref) { return reinterpret_cast<Node*>(g_model.base + ref); }
inline unsigned i2u(unsigned indx) { return g_model.indx2units[indx]; }
// units2indx maps a length of 1 to 128 units to the smallest size class that holds it, hence nu -
// 1.
inline unsigned u2i(unsigned nu) { return g_model.units2indx[nu - 1]; }
inline uint32_t u2b(unsigned nu) { return uint32_t(nu) * kUnitSize; }

inline uint32_t successor(const State* s) { return s->successor_lo | uint32_t(s->successor_hi) << 16; }
inline void set_successor(State* s, uint32_t v) {
    s->successor_lo = uint16_t(v);
    s->successor_hi = uint16_t(v >> 16);
}
inline void swap_states(State* a, State* b) {
    State t = *a;
    *a = *b;
    *b = t;
}
// Successors below the units are positions in the text, not contexts.
inline bool is_context(uint32_t ref) { return at(ref) >= g_model.units_start; }

// ---- sub-allocator

void insert_node(void* ptr, unsigned indx) {
    // Pushes the block on the list of class indx and records its class length in nu, which
    // glue_free_blocks reads later.
    Model& p = g_model;
    Node* n = static_cast<Node*>(ptr);
    n->stamp = kEmptyNode;
    n->next = p.free_list[indx];
    n->nu = i2u(indx);
    p.free_list[indx] = ref_of(ptr);
    // stamps counts the nodes of each list; used_memory multiplies these counts by the class
    // lengths.
    p.stamps[indx]++;
}

// The caller must first see that the list is not empty.
void* remove_node(unsigned indx) {
    Model& p = g_model;
    Node* n = node_at(p.free_list[indx]);
    p.free_list[indx] = n->next;
    p.stamps[indx]--;
    return n;
}

// The block keeps its first i2u(new_indx) units; the rest go back to the lists. A rest that is not
// a class length is split at the class just below it: 5 units lie between classes of 4 and 6, so 4
// units are listed at index 3 and the last one at index 0. The leftover is always under 4 units,
// and classes 0 to 3 hold i + 1 units, so nu - k - 1 is its index.
void split_block(void* ptr, unsigned old_indx, unsigned new_indx) {
    unsigned nu = i2u(old_indx) - i2u(new_indx);
    uint8_t* rest = static_cast<uint8_t*>(ptr) + u2b(i2u(new_indx));
    unsigned i = u2i(nu);
    if (i2u(i) != nu) {
        unsigned k = i2u(--i);
        insert_node(rest + u2b(k), nu - k - 1);
    }
    insert_node(rest, i);
}

// The first pass links every free node into one chain and merges each with the free blocks that
// follow it in memory, leaving nu 0 on the blocks it absorbs; the second pass puts the merged
// blocks back into size classes.
void glue_free_blocks() {
    Model& p = g_model;
    uint32_t head = 0;
    uint32_t* prev = &head;
    // Gluing happens again only after this many allocations that have found no larger free block.
    p.glue_count = 1 << 13;
    // The counts are rebuilt by insert_node in the second pass.
    std::memset(p.stamps, 0, sizeof p.stamps);
    // The root context always holds the top unit; the gap below HiUnit needs a guard.
    if (p.lo_unit != p.hi_unit) reinterpret_cast<Node*>(p.lo_unit)->stamp = 0;

    for (unsigned i = 0; i < kNumIndexes; i++) {
        uint32_t next = p.free_list[i];
        p.free_list[i] = 0;
        while (next != 0) {
            Node* node = node_at(next);
            // A node with nu 0 was absorbed into an earlier block and is left out of the chain.
            if (node->nu != 0) {
                *prev = next;
                prev = &node->next;
                Node* node2;
                // Merging stops at the first block whose first word is not the free stamp, such as
                // a used block or the guard.
                while ((node2 = node + node->nu)->stamp == kEmptyNode) {
                    node->nu += node2->nu;
                    node2->nu = 0;
                }
            }
            next = node->next;
        }
    }
    *prev = 0;

    while (head != 0) {
        Node* node = node_at(head);
        head = node->next;
        unsigned nu = node->nu;
        if (nu == 0) continue;
        // The largest class is 128 units, so longer runs are listed in 128-unit pieces first.
        for (; nu > 128; nu -= 128, node += 128) insert_node(node, kNumIndexes - 1);
        unsigned i = u2i(nu);
        if (i2u(i) != nu) {
            unsigned k = i2u(--i);
            insert_node(node + k, nu - k - 1);
        }
        insert_node(node, i);
    }
}

void* alloc_units_rare(unsigned indx) {
    Model& p = g_model;
    // Glue only when the countdown has run out; afterwards the exact class may already have a
    // block.
    if (p.glue_count == 0) {
        glue_free_blocks();
        if (p.free_list[indx] != 0) return remove_node(indx);
    }
    unsigned i = indx;
    do {
        // With no larger free block either, the units area grows down into the text area, but only
        // while the text area stays longer than the request; nullptr makes the caller restore the
        // model.
        if (++i == kNumIndexes) {
            uint32_t bytes = u2b(i2u(indx));
            p.glue_count--;
            if (uint32_t(p.units_start - p.text) > bytes) return p.units_start -= bytes;
            return nullptr;
        }
    } while (p.free_list[i] == 0);
    void* block = remove_node(i);
    split_block(block, i, indx);
    return block;
}

// Sources are tried in order: the exact free list, the gap between lo_unit and hi_unit, then the
// slower path.
void* alloc_units(unsigned indx) {
    Model& p = g_model;
    if (p.free_list[indx] != 0) return remove_node(indx);
    uint32_t bytes = u2b(i2u(indx));
    if (bytes <= uint32_t(p.hi_unit - p.lo_unit)) {
        void* block = p.lo_unit;
        p.lo_unit += bytes;
        return block;
    }
    return alloc_units_rare(indx);
}

// Contexts are one unit long and come off the top of the gap, while states are taken from its
// bottom, so both grow into the same gap.
Context* alloc_context() {
    Model& p = g_model;
    if (p.hi_unit != p.lo_unit) return reinterpret_cast<Context*>(p.hi_unit -= kUnitSize);
    if (p.free_list[0] != 0) return static_cast<Context*>(remove_node(0));
    return static_cast<Context*>(alloc_units_rare(0));
}

// The same class needs no move; otherwise the data goes to a free block of the new class when one
// exists, or the block is split in place.
void* shrink_units(void* old_ptr, unsigned old_nu, unsigned new_nu) {
    Model& p = g_model;
    unsigned i0 = u2i(old_nu), i1 = u2i(new_nu);
    if (i0 == i1) return old_ptr;
    if (p.free_list[i1] != 0) {
        void* ptr = remove_node(i1);
        std::memcpy(ptr, old_ptr, u2b(new_nu));
        insert_node(old_ptr, i0);
        return ptr;
    }
    split_block(old_ptr, i0, i1);
    return old_ptr;
}

void free_units(void* ptr, unsigned nu) { insert_node(ptr, u2i(nu)); }

// A unit at units_start is given back to the text area by moving units_start up instead of being
// listed.
void special_free_unit(void* ptr) {
    Model& p = g_model;
    if (static_cast<uint8_t*>(ptr) != p.units_start) {
        insert_node(ptr, 0);
    } else {
        // Freeze mode tells freed contexts by this stamp.
        static_cast<Node*>(ptr)->stamp = kEmptyNode;
        p.units_start += kUnitSize;
    }
}

// Moves a block lying within 16 KiB above units_start into the head free block of its class when
// that block lies higher; an empty list, whose head is 0, leaves the block where it is. This
// clears the bottom of the units so that expand_text_area can take it back.
void* move_units_up(void* old_ptr, unsigned nu) {
    Model& p = g_model;
    unsigned indx = u2i(nu);
    if (static_cast<uint8_t*>(old_ptr) > p.units_start + 16 * 1024 || ref_of(old_ptr) > p.free_list[indx]) return old_ptr;
    void* ptr = remove_node(indx);
    std::memcpy(ptr, old_ptr, u2b(nu));
    if (static_cast<uint8_t*>(old_ptr) != p.units_start) insert_node(old_ptr, indx);
    else p.units_start += u2b(i2u(indx));
    return ptr;
}

// Free blocks at the bottom of the units go back to the text area.
void expand_text_area() {
    Model& p = g_model;
    uint32_t count[kNumIndexes] = {};
    // The unallocated gap is given a non-free first word, so the walk below stops there.
    if (p.lo_unit != p.hi_unit) reinterpret_cast<Node*>(p.lo_unit)->stamp = 0;
    Node* node = reinterpret_cast<Node*>(p.units_start);
    // Free blocks that lie next to each other from units_start upward have their stamps cleared
    // and are counted per class, and units_start moves past them.
    for (; node->stamp == kEmptyNode; node += node->nu) {
        node->stamp = 0;
        count[u2i(node->nu)]++;
    }
    p.units_start = reinterpret_cast<uint8_t*>(node);

    for (unsigned i = 0; i < kNumIndexes; i++) {
        uint32_t* next = &p.free_list[i];
        while (count[i] != 0) {
            Node* n = node_at(*next);
            // Nodes with stamp 0 are the ones just taken back; they are unlinked from their lists
            // until the count for that class runs out.
            while (n->stamp == 0) {
                *next = n->next;
                n = node_at(*next);
                p.stamps[i]--;
                if (--count[i] == 0) break;
            }
            next = &n->next;
        }
    }
}

// Used bytes are the model size minus the gap, minus the text area, minus every unit on the free
// lists.
uint32_t used_memory() {
    Model& p = g_model;
    uint32_t free_units_count = 0;
    for (unsigned i = 0; i < kNumIndexes; i++) free_units_count += p.stamps[i] * i2u(i);
    return p.size - uint32_t(p.hi_unit - p.lo_unit) - uint32_t(p.units_start - p.text) - u2b(free_units_count);
}

// ---- model

inline void reset_text(uint32_t offset) { g_model.text = g_model.base + kAlignOffset + offset; }

void restart_model() {
    Model& p = g_model;
    std::memset(p.free_list, 0, sizeof p.free_list);
    std::memset(p.stamps, 0, sizeof p.stamps);
    reset_text(0);
    // The text area takes the bottom of the block and the units take 7/8 of the size, rounded down
    // to whole units, at the top.
    p.hi_unit = p.text + p.size;
    p.lo_unit = p.units_start = p.hi_unit - p.size / 8 / kUnitSize * 7 * kUnitSize;
    p.glue_count = 0;

    p.order_fall = p.max_order;
    // Run length starts at the negated order, capped at 12, minus one: order 6 gives -7 and order
    // 16 gives -13.
    p.run_length = p.init_rl = -int32_t(p.max_order < 12 ? p.max_order : 12) - 1;
    p.prev_success = 0;

    // The root takes the top unit of the gap and its 256 states take 128 units from the bottom,
    // two states to a unit.
    p.hi_unit -= kUnitSize;
    Context* root = reinterpret_cast<Context*>(p.hi_unit);
    p.min_context = p.max_context = root;
    root->suffix = 0;
    root->num_stats = 255;
    root->flags = 0;
    // Each of the 256 symbols has frequency 1, and 1 more is left for the escape.
    root->summ_freq = 256 + 1;
    State* s = reinterpret_cast<State*>(p.lo_unit);
    p.found_state = s;
    root->stats = ref_of(s);
    p.lo_unit += u2b(256 / 2);
    for (unsigned i = 0; i < 256; i++) {
        s[i].symbol = uint8_t(i);
        s[i].freq = 1;
        set_successor(&s[i], 0);
    }

    // Each of the 25 rows is filled with eight values repeated eight times; the divisor comes from
    // the first state count past row m in ns2indx.
    for (unsigned i = 0, m = 0; m < 25; m++) {
        while (p.ns2indx[i] == m) i++;
        for (unsigned k = 0; k < 8; k++) {
            uint16_t val = uint16_t(kBinScale - kInitBinEsc[k] / (i + 1));
            for (unsigned r = 0; r < 64; r += 8) p.bin_summ[m][k + r] = val;
        }
    }
    // Each SEE entry starts with a sum of (2i + 5) shifted left by kPeriodBits - 4, where i again
    // comes from ns2indx.
    for (unsigned i = 0, m = 0; m < 24; m++) {
        while (p.ns2indx[i + 3] == m + 3) i++;
        for (unsigned k = 0; k < 32; k++) {
            See* e = &p.see[m][k];
            e->shift = kPeriodBits - 4;
            e->summ = uint16_t((2 * i + 5) << e->shift);
            e->count = 7;
        }
    }
}

// Shrinks the state block to fit num_stats + 1 states, then, with scale 1, halves every frequency
// rounding up, so a state's 1 stays 1 and a 5 becomes 3; the escape share, summ_freq minus all the
// states, is halved the same way.
void refresh(Context* c, unsigned old_nu, unsigned scale) {
    unsigned i = c->num_stats;
    State* s = static_cast<State*>(shrink_units(stats_of(c), old_nu, (i + 2) >> 1));
    c->stats = ref_of(s);
    // A frozen model keeps counting; halving before the sum overflows.
    scale |= (c->summ_freq >= (1u << 15));
    // Bit 0x10 is always kept, 0x04 only when halving, and 0x08 is worked out again from the
    // symbols.
    unsigned flags = (c->flags & (0x10 + 0x04 * scale)) + 0x08 * (s->symbol >= 0x40);
    unsigned esc_freq = c->summ_freq - s->freq;
    unsigned sum_freq = (s->freq = uint8_t((s->freq + scale) >> scale));
    do {
        esc_freq -= (++s)->freq;
        sum_freq += (s->freq = uint8_t((s->freq + scale) >> scale));
        flags |= 0x08 * (s->symbol >= 0x40);
    } while (--i);
    c->summ_freq = uint16_t(sum_freq + ((esc_freq + scale) >> scale));
    c->flags = uint8_t(flags);
}

// Trims the tree below c to the maximum order. Returns c's offset, or 0 when c itself was freed.
uint32_t cut_off(Context* c, unsigned order) {
    Model& p = g_model;
    if (c->num_stats == 0) {
        State* s = one_state(c);
        if (is_context(successor(s))) {
            if (order < p.max_order) set_successor(s, cut_off(ctx_at(successor(s)), order + 1));
            else set_successor(s, 0);
            // A binary context stays if its successor survived or if it lies at order kCutOffBound
            // or lower.
            if (successor(s) || order <= kCutOffBound) return ref_of(c);
        }
        special_free_unit(c);
        return 0;
    }
    unsigned tmp = (unsigned(c->num_stats) + 2) >> 1;
    // The states move up first, so blocks near units_start clear for expand_text_area.
    c->stats = ref_of(move_units_up(stats_of(c), tmp));
    int i = c->num_stats;
    // Walking from the last state down, each state whose successor is a text position is swapped
    // to the tail at index i, which then shrinks, so the states that stay end up in front.
    for (State* s = stats_of(c) + i; s >= stats_of(c); s--) {
        if (!is_context(successor(s))) {
            State* s2 = stats_of(c) + (i--);
            set_successor(s, 0);
            swap_states(s, s2);
        } else if (order < p.max_order) {
            set_successor(s, cut_off(ctx_at(successor(s)), order + 1));
        } else {
            set_successor(s, 0);
        }
    }
    // The root, at order 0, never loses states.
    if (i != c->num_stats && order) {
        c->num_stats = uint8_t(i);
        State* s = stats_of(c);
        // With no state left, both the state block and the context are freed.
        if (i < 0) {
            free_units(s, tmp);
            special_free_unit(c);
            return 0;
        }
        if (i == 0) {
            c->flags = uint8_t((c->flags & 0x10) + 0x08 * (s->symbol >= 0x40));
            *one_state(c) = *s;
            free_units(s, tmp);
            // The only state left becomes the inline one, with its frequency cut to an eighth,
            // rounding up: 20 becomes 3.
            one_state(c)->freq = uint8_t((unsigned(one_state(c)->freq) + 11) >> 3);
        } else {
            refresh(c, tmp, c->summ_freq > 16 * i);
        }
    }
    return ref_of(c);
}

// Freeze-mode pruning: walks the tree to the maximum order and frees binary contexts that have no
// successor.
uint32_t remove_bin_contexts(Context* c, unsigned order) {
    Model& p = g_model;
    if (c->num_stats == 0) {
        State* s = one_state(c);
        if (is_context(successor(s)) && order < p.max_order)
            set_successor(s, remove_bin_contexts(ctx_at(successor(s)), order + 1));
        else
            set_successor(s, 0);
        // Several successors may share a suffix that is already freed: its stamp shows it.
        if (!successor(s) && (!suffix_of(c)->num_stats || suffix_of(c)->flags == 0xFF)) {
            free_units(c, 1);
            return 0;
        }
        return ref_of(c);
    }
    for (State* s = stats_of(c) + c->num_stats; s >= stats_of(c); s--) {
        if (is_context(successor(s)) && order < p.max_order)
            set_successor(s, remove_bin_contexts(ctx_at(successor(s)), order + 1));
        else
            set_successor(s, 0);
    }
    return ref_of(c);
}

// Memory ran out: undo the half-made update, then restart, cut off or freeze.
void restore_model(Context* c1, Context* f_successor) {
    // The first loop takes back the state that update_model added to each context from max_context
    // down to c1; the second loop lowers the counts of the contexts from c1 to min_context.
    Model& p = g_model;
    p.restorations++;
    reset_text(0);
    Context* c;
    for (c = p.max_context; c != c1; c = suffix_of(c)) {
        if (--c->num_stats == 0) {
            State* s = stats_of(c);
            c->flags = uint8_t((c->flags & 0x10) + 0x08 * (s->symbol >= 0x40));
            *one_state(c) = *s;
            special_free_unit(s);
            one_state(c)->freq = uint8_t((unsigned(one_state(c)->freq) + 11) >> 3);
        } else {
            // (num_stats + 3) >> 1 is the unit count from before the decrement.
            refresh(c, (c->num_stats + 3) >> 1, 0);
        }
    }
    for (; c != p.min_context; c = suffix_of(c)) {
        if (!c->num_stats) {
            one_state(c)->freq = uint8_t(one_state(c)->freq - (one_state(c)->freq >> 1));
        } else if ((c->summ_freq = uint16_t(c->summ_freq + 4)) > 128 + 4 * c->num_stats) {
            refresh(c, (c->num_stats + 2) >> 1, 1);
        }
    }

    // Above freeze, the model is left alone and coding goes on from f_successor.
    if (p.restore_method > kFreeze) {
        // No successor to go on from: the root, not the null link.
        if (f_successor == ctx_at(0)) {
            f_successor = p.max_context;
            while (f_successor->suffix) f_successor = suffix_of(f_successor);
        }
        p.max_context = f_successor;
        p.glue_count += !(p.stamps[1] & 1);
    } else if (p.restore_method == kFreeze) {
        while (p.max_context->suffix) p.max_context = suffix_of(p.max_context);
        remove_bin_contexts(p.max_context, 0);
        p.restore_method++;
        p.glue_count = 0;
        p.order_fall = p.max_order;
    } else if (p.restore_method == kRestart || used_memory() < (p.size >> 1)) {
        restart_model();
    } else {
        while (p.max_context->suffix) p.max_context = suffix_of(p.max_context);
        do {
            cut_off(p.max_context, 0);
            expand_text_area();
        } while (used_memory() > 3 * (p.size >> 2));
        p.glue_count = 0;
        p.order_fall = p.max_order;
    }
}

// Gathers the states along the suffix chain whose successor is still the same text position, then
// gives each of them a new binary context for the byte at that position, built outward so that
// each new context's suffix is the one made before it. Returns nullptr when the memory runs out.
Context* create_successors(bool skip, State* s1, Context* c) {
    Model& p = g_model;
    uint32_t up_branch = successor(p.found_state);
    State* ps[kMaxOrder + 1];
    unsigned num_ps = 0;
    if (!skip) ps[num_ps++] = p.found_state;

    while (c->suffix) {
        State* s;
        c = suffix_of(c);
        if (s1) {
            s = s1;
            s1 = nullptr;
        } else if (c->num_stats != 0) {
            s = find_state(stats_of(c), c->num_stats + 1u, p.found_state->symbol);
            // A count stops growing near kMaxFreq, so it cannot run past its byte.
            if (s->freq < kMaxFreq - 9) {
                s->freq++;
                c->summ_freq++;
            }
        } else {
            s = one_state(c);
            s->freq = uint8_t(s->freq + (!suffix_of(c)->num_stats & (s->freq < 24)));
        }
        uint32_t succ = successor(s);
        // The first state with another successor already has a context: when nothing is left to
        // build, that context is the result.
        if (succ != up_branch) {
            c = ctx_at(succ);
            if (num_ps == 0) return c;
            break;
        }
        ps[num_ps++] = s;
    }

    State up_state;
    // The new contexts predict the byte stored at the text position; their successor is the
    // position after it.
    up_state.symbol = *at(up_branch);
    set_successor(&up_state, up_branch + 1);
    uint8_t flags = uint8_t(0x10 * (p.found_state->symbol >= 0x40) + 0x08 * (up_state.symbol >= 0x40));
    if (c->num_stats == 0) {
        up_state.freq = one_state(c)->freq;
    } else {
        State* s;
        s = find_state(stats_of(c), c->num_stats + 1u, up_state.symbol);
        unsigned cf = s->freq - 1u;
        unsigned s0 = c->summ_freq - c->num_stats - cf;
        // The new frequency comes from the symbol's share of c: cf 2 and s0 10 give 1 + 0 = 1,
        // while cf 6 and s0 10 give 1 + (6 + 20 - 3) / 10 = 3.
        up_state.freq = uint8_t(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((cf + 2 * s0 - 3) / s0)));
    }

    do {
        Context* c1 = alloc_context();
        if (!c1) return nullptr;
        c1->num_stats = 0;
        c1->flags = flags;
        *one_state(c1) = up_state;
        c1->suffix = ref_of(c);
        set_successor(ps[--num_ps], ref_of(c1));
        c = c1;
    } while (num_ps != 0);
    return c;
}

Context* reduce_order(State* s1, Context* c) {
    Model& p = g_model;
    State* s = nullptr;
    Context* c1 = c;
    // States without a successor are pointed at the current text position, and order_fall rises
    // once for each of them.
    uint32_t up_branch = ref_of(p.text);
    State* ps[kMaxOrder + 1];
    unsigned num_ps = 0;
    ps[num_ps++] = p.found_state;
    set_successor(p.found_state, up_branch);
    p.order_fall++;

    for (;;) {
        if (s1) {
            c = suffix_of(c);
            s = s1;
            s1 = nullptr;
        } else {
            if (!c->suffix) {
                // Above freeze, every state gathered is pointed at the root itself, and the text
                // is reset.
                if (p.restore_method > kFreeze) {
                    do set_successor(ps[--num_ps], ref_of(c));
                    while (num_ps);
                    reset_text(1);
                    p.order_fall = 1;
                }
                return c;
            }
            c = suffix_of(c);
            if (c->num_stats) {
                s = find_state(stats_of(c), c->num_stats + 1u, p.found_state->symbol);
                if (s->freq < kMaxFreq - 9) {
                    s->freq += 2;
                    c->summ_freq += 2;
                }
            } else {
                s = one_state(c);
                s->freq = uint8_t(s->freq + (s->freq < 32));
            }
        }
        if (successor(s)) break;
        // Deeper than the order allows only in a damaged model; the list never overflows.
        if (num_ps <= kMaxOrder) ps[num_ps++] = s;
        set_successor(s, up_branch);
        p.order_fall++;
    }

    if (p.restore_method > kFreeze) {
        c = ctx_at(successor(s));
        do set_successor(ps[--num_ps], ref_of(c));
        while (num_ps);
        reset_text(1);
        p.order_fall = 1;
        return c;
    }
    // A successor at or below the current text position is not a context yet, so one is built for
    // it.
    if (successor(s) <= up_branch) {
        State* s2 = p.found_state;
        p.found_state = s;
        Context* succ = create_successors(false, nullptr, c);
        set_successor(s, succ ? ref_of(succ) : 0);
        p.found_state = s2;
    }
    // When only one order was lost from max_context, the found state takes s's successor and the
    // byte just written is taken back.
    if (p.order_fall == 1 && c1 == p.max_context) {
        set_successor(p.found_state, successor(s));
        p.text--;
    }
    if (successor(s) == 0) return nullptr;
    return ctx_at(successor(s));
}

}  // namespace

void update_model() {
    Model& p = g_model;
    uint32_t f_successor = successor(p.found_state);
    unsigned f_freq = p.found_state->freq;
    uint8_t f_symbol = p.found_state->symbol;
    State* s = nullptr;

    // Frequent symbols are not counted again in the suffix. A state that grows to the frequency of
    // the one before it changes places with it, so the most frequent states stay near the front.
    if (f_freq < kMaxFreq / 4 && p.min_context->suffix != 0) {
        Context* c = suffix_of(p.min_context);
        if (c->num_stats == 0) {
            s = one_state(c);
            if (s->freq < 32) s->freq++;
        } else {
            s = find_state(stats_of(c), c->num_stats + 1u, f_symbol);
            if (s != stats_of(c) && s[0].freq >= s[-1].freq) {
                swap_states(&s[0], &s[-1]);
                s--;
            }
            if (s->freq < kMaxFreq - 9) {
                s->freq += 2;
                c->summ_freq += 2;
            }
        }
    }

    Context* c = p.max_context;
    // With nothing to fall back through, only successors are built, and the found state is
    // skipped.
    if (p.order_fall == 0 && f_successor) {
        Context* cs = create_successors(true, s, p.min_context);
        if (!cs) {
            set_successor(p.found_state, 0);
            restore_model(c, ctx_at(f_successor));
        } else {
            set_successor(p.found_state, ref_of(cs));
            p.max_context = cs;
        }
        return;
    }

    *p.text++ = f_symbol;
    uint32_t succ = ref_of(p.text);
    // The text has run into the units, so the model must be restored.
    if (p.text >= p.units_start) {
        restore_model(c, ctx_at(f_successor));
        return;
    }

    // The found state needs a context to go on from: reduce_order makes one when there is no
    // successor, and create_successors turns a text position into one.
    if (!f_successor) {
        Context* cs = reduce_order(s, p.min_context);
        if (!cs) {
            restore_model(c, ctx_at(0));
            return;
        }
        f_successor = ref_of(cs);
    } else if (!is_context(f_successor)) {
        Context* cs = create_successors(false, s, p.min_context);
        if (!cs) {
            restore_model(c, ctx_at(0));
            return;
        }
        f_successor = ref_of(cs);
    }

    // When order_fall reaches 0, the new states point at the successor context instead of the
    // text, and the byte written above is taken back unless the max and min contexts are the same.
    if (--p.order_fall == 0) {
        succ = f_successor;
        p.text -= (p.max_context != p.min_context);
    } else if (p.restore_method > kFreeze) {
        succ = f_successor;
        reset_text(0);
        p.order_fall = 0;
    }

    unsigned ns = p.min_context->num_stats;
    // s0 is min_context's total less its state count and the found frequency.
    unsigned s0 = p.min_context->summ_freq - ns - f_freq;
    uint8_t flag = uint8_t(0x08 * (f_symbol >= 0x40));

    for (; c != p.min_context; c = suffix_of(c)) {
        unsigned ns1 = c->num_stats;
        if (ns1 != 0) {
            if ((ns1 & 1) != 0) {
                // Stats grow a unit at a time: an even count fills its last unit.
                unsigned old_nu = (ns1 + 1) >> 1;
                unsigned i = u2i(old_nu);
                // A new block is needed only when one more unit crosses into another class: 4
                // units (8 states) go to a 6-unit block, but at 5 units the next state still fits
                // in that block.
                if (i != u2i(old_nu + 1)) {
                    void* ptr = alloc_units(i + 1);
                    if (!ptr) {
                        restore_model(c, ctx_at(f_successor));
                        return;
                    }
                    void* old_ptr = stats_of(c);
                    std::memcpy(ptr, old_ptr, u2b(old_nu));
                    insert_node(old_ptr, i);
                    c->stats = ref_of(ptr);
                }
            }
            // A context with far fewer states than min_context gets one more escape count.
            c->summ_freq = uint16_t(c->summ_freq + (3 * ns1 + 1 < ns));
        } else {
            // A binary context turning into a two-state one takes one unit for its states; the old
            // state's frequency is doubled, up to kMaxFreq - 4.
            State* s2 = static_cast<State*>(alloc_units(0));
            if (!s2) {
                restore_model(c, ctx_at(f_successor));
                return;
            }
            *s2 = *one_state(c);
            c->stats = ref_of(s2);
            if (s2->freq < kMaxFreq / 4 - 1) s2->freq = uint8_t(s2->freq * 2);
            else s2->freq = kMaxFreq - 4;
            c->summ_freq = uint16_t(s2->freq + p.init_esc + (ns > 2));
        }
        // The new state's frequency comes from the found symbol's share: f_freq 1, summ_freq 10
        // and s0 20 give cf 32 against sf 30, which is under 6 * sf, so the state gets 2 and
        // summ_freq rises by 4.
        uint32_t cf = 2 * f_freq * (c->summ_freq + 6u);
        uint32_t sf = uint32_t(s0) + c->summ_freq;
        if (cf < 6 * sf) {
            cf = 1 + (cf > sf) + (cf >= 4 * sf);
            c->summ_freq = uint16_t(c->summ_freq + 4);
        } else {
            cf = 4 + (cf > 9 * sf) + (cf > 12 * sf) + (cf > 15 * sf);
            c->summ_freq = uint16_t(c->summ_freq + cf);
        }
        State* s2 = stats_of(c) + ns1 + 1;
        set_successor(s2, succ);
        s2->symbol = f_symbol;
        s2->freq = uint8_t(cf);
        c->flags |= flag;
        c->num_stats = uint8_t(ns1 + 1);
    }
    // The next symbol is coded in the found successor.
    p.max_context = p.min_context = ctx_at(f_successor);
}

// Halves every frequency in min_context. The found state goes to the front with 4 added first, and
// an insertion sort keeps the frequencies in falling order.
void rescale() {
    Model& p = g_model;
    Context* mc = p.min_context;
    State* stats = stats_of(mc);
    State* s = p.found_state;
    if (s != stats) {
        State tmp = *s;
        do s[0] = s[-1];
        while (--s != stats);
        *s = tmp;
    }
    unsigned esc_freq = mc->summ_freq - s->freq;
    s->freq += 4;
    // Counts round up, so none become 0, except when order_fall is 0 and the method is freeze or
    // lower.
    unsigned adder = (p.order_fall != 0 || p.restore_method > kFreeze);
    s->freq = uint8_t((s->freq + adder) >> 1);
    unsigned sum_freq = s->freq;

    unsigned i = mc->num_stats;
    do {
        esc_freq -= (++s)->freq;
        s->freq = uint8_t((s->freq + adder) >> 1);
        sum_freq += s->freq;
        if (s[0].freq > s[-1].freq) {
            State* s1 = s;
            State tmp = *s1;
            do s1[0] = s1[-1];
            while (--s1 != stats && tmp.freq > s1[-1].freq);
            *s1 = tmp;
        }
    } while (--i);

    // States that fell to 0 are at the tail; each is dropped and adds 1 to the escape count.
    if (s->freq == 0) {
        unsigned num_stats = mc->num_stats;
        do i++;
        while ((--s)->freq == 0);
        esc_freq += i;
        mc->num_stats = uint8_t(mc->num_stats - i);
        // With one state left the context turns binary: its frequency becomes (2f + esc - 1) /
        // esc, capped at kMaxFreq / 3.
        if (mc->num_stats == 0) {
            State tmp = *stats;
            tmp.freq = uint8_t((2 * tmp.freq + esc_freq - 1) / esc_freq);
            if (tmp.freq > kMaxFreq / 3) tmp.freq = kMaxFreq / 3;
            insert_node(stats, u2i((num_stats + 2) >> 1));
            mc->flags = uint8_t((mc->flags & 0x10) + 0x08 * (tmp.symbol >= 0x40));
            *(p.found_state = one_state(mc)) = tmp;
            return;
        }
        unsigned n0 = (num_stats + 2) >> 1, n1 = (mc->num_stats + 2) >> 1;
        if (n0 != n1) mc->stats = ref_of(shrink_units(stats, n0, n1));
        mc->flags &= ~0x08;
        s = stats_of(mc);
        mc->flags |= 0x08 * (s->symbol >= 0x40);
        i = mc->num_stats;
        do mc->flags |= 0x08 * ((++s)->symbol >= 0x40);
        while (--i);
    }
    // The escape share is halved, rounding up: 7 becomes 4.
    mc->summ_freq = uint16_t(sum_freq + esc_freq - (esc_freq >> 1));
    mc->flags |= 0x04;
    p.found_state = stats_of(mc);
}

bool model_alloc(uint32_t size) {
    Model& p = g_model;
    // A block of the same size is used again as it is: the model reads nothing it has
    // not written since its restart, and never writes the null context.
    if (p.base && p.size == size) return true;
    model_free();
    // kAlignOffset bytes come before the text area and kBlockSlack bytes after the model.
    size_t bytes = size_t(kAlignOffset) + size + kBlockSlack;
    // The model is read at random: the platform's large blocks spare most TLB misses.
    p.base = static_cast<uint8_t*>(bxw_alloc_large(bytes));
    if (!p.base) return false;
    p.size = size;
    // Offset 0 is the null link; the root's suffix reads it as a context.
    std::memset(p.base, 0, kAlignOffset);
    return true;
}

void model_free() {
    Model& p = g_model;
    bxw_free_large(p.base);
    p.base = nullptr;
    p.size = 0;
}

void model_init(unsigned max_order, unsigned restore_method) {
    Model& p = g_model;
    unsigned k = 0;
    // Size classes run 1, 2, 3, 4 units, then four classes each in steps of 2 and of 3, then steps
    // of 4 up to 128 units.
    for (unsigned i = 0; i < kNumIndexes; i++) {
        unsigned step = i >= 12 ? 4 : (i >> 2) + 1;
        do p.units2indx[k++] = uint8_t(i);
        while (--step);
        p.indx2units[i] = uint8_t(k);
    }
    // States 0 and 1 map to 0 and 2, 2 to 10 map to 4, and 11 and up map to 6, the class already
    // shifted left by one.
    p.ns2bsindx[0] = 0 << 1;
    p.ns2bsindx[1] = 1 << 1;
    std::memset(p.ns2bsindx + 2, 2 << 1, 9);
    std::memset(p.ns2bsindx + 11, 3 << 1, 256 - 11);
    unsigned i = 0;
    for (; i < 5; i++) p.ns2indx[i] = uint8_t(i);
    // Counts 0 to 4 map to themselves; above that, each value m is repeated m - 4 times, so 5
    // once, 6 twice and 7 three times.
    for (unsigned m = i, n = 1; i < 260; i++) {
        p.ns2indx[i] = uint8_t(m);
        if (--n == 0) n = (++m) - 4;
    }
    p.max_order = max_order;
    p.restore_method = restore_method;
    p.restorations = 0;
    restart_model();
    p.dummy_see.shift = kPeriodBits;
    p.dummy_see.summ = 0;
    p.dummy_see.count = 64;
}

}  // namespace bxppmd
