// Native builds look strings up here by id; the stubs load the same texts from their resources.
#include "resources/bxstrings.h"
#include "resources/bxstrings_table.h"

#include <algorithm>

static const char16_t* find_string(const BxStringEntry* table, size_t count, uint32_t id)
{
    const BxStringEntry* end = table + count;
    const BxStringEntry* hit = std::lower_bound(
        table, end, id, [](const BxStringEntry& e, uint32_t key) { return e.id < key; });
    return hit != end && hit->id == id ? hit->text : nullptr;
}

const char16_t* bx_builtin_string(uint32_t id)
{
    return find_string(bx_strings_en, bx_strings_en_count, id);
}

const char16_t* bx_builtin_string_lang(uint32_t id, int german)
{
    return german ? find_string(bx_strings_de, bx_strings_de_count, id) : bx_builtin_string(id);
}
