// The engine: route table, default middlewares, and what the server hands
// each request it has read: the HTTP rules that answer some requests without
// a chain, the routing, and the completion of the answer. Its settings are
// fixed once built; after the routes are registered it is only read, by
// every worker at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "weft/context.h"

namespace weft {

// The HTTP layer's start-up: reads the mode (WEFT_MODE) and checks the trusted
// ranges setting (WEFT_TRUSTED_PROXIES); an unknown mode or a malformed setting
// ends the process with exit status 2.
void initialize();

class Engine {
public:
    // Writes the two start-up warnings, then attaches the request log and the
    // failure recovery as the default middlewares.
    static std::unique_ptr<Engine> withDefaults();

    // Registers a route: the chain is the default middlewares and the handler.
    // Writes the route line.
    void handle(std::string_view method, std::string_view path, Handler handler);

    // Serves plain HTTP on the address; returns only when serving fails.
    // In debug mode the error is also written to standard error.
    std::string run(std::string_view address);

    // Answers the request in `c.request`, read off `transport`: an "Expect"
    // it cannot meet gets 417, "OPTIONS *" 200, every other request its
    // route's chain (or the not-found answer); then the answer is completed.
    // Returns whether the connection can carry another request. The context
    // belongs to the caller, which serves one request at a time with it.
    bool answer(Context& c, Transport& transport) const;

private:
    struct Route {
        std::string path;
        Chain chain;
    };
    struct MethodRoutes {
        std::string method;
        std::unordered_map<std::string, Route> byPath;
    };

    void route(Context& c) const;
    void notFound(Context& c) const;
    void redirectTrailingSlash(Context& c) const;

    Chain defaults_;
    Chain notFoundChain_;
    std::vector<MethodRoutes> methods_;
    bool trustedAll_ = false;
};

// A handler with its qualified name: the stem of its source file, a full stop
// and the function's name ("main.login").
#define WEFT_HANDLER(fn) \
    ::weft::Handler { ::weft::qualifiedName(__FILE__, #fn), fn, nullptr }
std::string qualifiedName(std::string_view file, std::string_view function);

}  // namespace weft
