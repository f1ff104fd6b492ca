// The engine: route table, default middlewares, request-context pool and the
// routing of each request the server hands over. Its settings are fixed once
// built; after the routes are registered it is only read.
#pragma once

#include <memory>
#include <mutex>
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

    // Routes one request: the context holds the request and its transport.
    void route(Context& c) const;

    // The context pool.
    Context* acquire();
    void release(Context* c);

private:
    struct Route {
        std::string path;
        Chain chain;
    };
    struct MethodRoutes {
        std::string method;
        std::unordered_map<std::string, Route> byPath;
    };

    void notFound(Context& c) const;
    void redirectTrailingSlash(Context& c) const;

    Chain defaults_;
    Chain notFoundChain_;
    std::vector<MethodRoutes> methods_;
    bool trustedAll_ = false;

    std::mutex poolLock_;
    std::vector<std::unique_ptr<Context>> pool_;
};

// A handler with its qualified name: the stem of its source file, a full stop
// and the function's name ("main.login").
#define WEFT_HANDLER(fn) ::weft::Handler{::weft::qualifiedName(__FILE__, #fn), fn, nullptr}
std::string qualifiedName(std::string_view file, std::string_view function);

}  // namespace weft
