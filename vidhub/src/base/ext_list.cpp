// The keyed text dictionary.
#include "ext_list.h"

namespace vh {

namespace {
unsigned char fold(char c)
{
    // The cast comes first because char may be signed. Bytes from 0x80 up then sort after ASCII
    // and pass through unfolded, so letters outside ASCII keep their case distinction.
    auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}
}  // namespace

bool TDictionary::NoCaseLess::operator()(std::string_view a, std::string_view b) const
{
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = fold(a[i]), y = fold(b[i]);
        if (x != y)
            return x < y;
    }
    // With an equal common part the shorter key sorts first, "ab" before "ABC". "Key" and "KEY"
    // are neither less than the other, so the map holds them as one key.
    return a.size() < b.size();
}

std::string TDictionary::get(std::string_view key) const
{
    const TDictionaryItem* it = find(key);
    // An item with an empty value gives the same result as an absent one; find() tells them apart.
    return it ? it->value : std::string();
}

void TDictionary::set(std::string_view key, std::string_view value)
{
    TDictionaryItem* it = find(key);
    if (!it) {
        auto item = std::make_unique<TDictionaryItem>();
        item->key = std::string(key);
        it = item.get();
        items_.emplace(std::string(key), std::move(item));
    }
    // The copy is complete before the old text is replaced, so value may view this item's own
    // value.
    it->value = std::string(value);
}

TDictionaryItem* TDictionary::find(std::string_view key)
{
    auto i = items_.find(key);
    return i == items_.end() ? nullptr : i->second.get();
}

const TDictionaryItem* TDictionary::find(std::string_view key) const
{
    auto i = items_.find(key);
    return i == items_.end() ? nullptr : i->second.get();
}

void TDictionary::clear()
{
    items_.clear();
}

bool TDictionary::remove(std::string_view key)
{
    auto i = items_.find(key);
    if (i == items_.end())
        return false;
    items_.erase(i);
    return true;
}

std::vector<std::string> TDictionary::keys() const
{
    std::vector<std::string> k;
    k.reserve(items_.size());
    for (const auto& [key, item] : items_)
        k.push_back(item->key);
    return k;
}

}  // namespace vh
