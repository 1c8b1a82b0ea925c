#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "library/PageRoute.h"

namespace kova {

// A part of a page's plan: the routes to try in order, each with why it was chosen. A route that
// gives up hands over to the next; one that does not serve the page after all ends the part, and
// the next part of the plan (PagePlanner::Part) looks. An empty plan: the part does not serve the
// page.
struct PagePlan {
    struct Step {
        std::shared_ptr<const PageRoute> route;
        std::string why;
    };
    std::vector<Step> steps;

    template <class Route, class... Arguments>
    PagePlan& then(std::string why, Arguments&&... arguments) {
        steps.push_back({std::make_shared<const Route>(std::forward<Arguments>(arguments)...), std::move(why)});
        return *this;
    }
    bool empty() const { return steps.empty(); }
};

}  // namespace kova
