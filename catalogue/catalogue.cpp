/*
 * Chooses where the catalogue lives and opens it with the engine that the location's prefix names.
 * An empty location has to pass through resolve_location first, since open_catalogue throws on it.
 */
#include <cstdlib>

#include "catalogue.h"
#include "engines.h"

namespace catalogue {

namespace {

bool starts_with(const std::string &s, const char *p) { return s.rfind(p, 0) == 0; }

} // namespace

std::string resolve_location(const std::string &given)
{
    if (!given.empty())
        return given;
    // A variable set to an empty text counts as unset.
    if (const char *env = std::getenv("DVRSUITE_DB"); env && *env)
        return env;
    const char *home = std::getenv("HOME");
    if (!home || !*home)
        throw CatalogueError("no catalogue: HOME is not set (give --db sqlite:PATH)");
    return std::string("sqlite:") + home + "/.local/share/dvrsuite/catalogue.db";
}

std::unique_ptr<Engine> open_catalogue(const std::string &location)
{
    if (starts_with(location, "postgresql://") || starts_with(location, "postgres://"))
        return open_postgres(location);
    // Cuts the seven characters of the prefix: "sqlite:/a/b.db" opens /a/b.db, and "/a/b.db" is
    // taken as it stands.
    std::string path = starts_with(location, "sqlite:") ? location.substr(7) : location;
    if (path.empty())
        throw CatalogueError("sqlite: needs a file path");
    return open_sqlite(path);
}

} // namespace catalogue
