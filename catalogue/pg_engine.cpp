#include "engines.h"

namespace catalogue {

std::unique_ptr<Engine> open_postgres(const std::string &)
{
    throw CatalogueError("PostgreSQL catalogues are not supported by this build");
}

} // namespace catalogue
