#pragma once
// Posting work to the GTK main loop. Any thread; tasks run in the order posted.
#include <functional>

namespace vessmark::gtk {

void post_to_main_loop(std::function<void()> task);

}  // namespace vessmark::gtk
