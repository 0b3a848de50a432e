// TDictionary: a keyed text dictionary with keys compared without regard to
// (ASCII) case, kept sorted. It owns its items. No lock of its own: the owner
// serialises access.
#ifndef VIDHUB_EXT_LIST_H
#define VIDHUB_EXT_LIST_H

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vh {

struct TDictionaryItem {
    std::string key;  // as first set
    std::string value;
};

class TDictionary {
public:
    // The value of the key; empty when absent.
    std::string get(std::string_view key) const;
    // Creates the item when absent (storing the key), then stores the value.
    // An empty value keeps the item.
    void set(std::string_view key, std::string_view value);
    // The item, or nullptr. Valid until the item is removed or cleared.
    TDictionaryItem* find(std::string_view key);
    const TDictionaryItem* find(std::string_view key) const;
    // Frees every item.
    void clear();
    // Removes one item; false when absent.
    bool remove(std::string_view key);

    size_t count() const { return items_.size(); }
    // Keys in sorted (case-insensitive) order.
    std::vector<std::string> keys() const;

private:
    struct NoCaseLess {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const;
    };
    std::map<std::string, std::unique_ptr<TDictionaryItem>, NoCaseLess> items_;
};

}  // namespace vh

#endif
