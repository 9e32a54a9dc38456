/*
 * Reads an accessibility tree through libatspi breadth first, finds an application by its process,
 * and lists the names of elements of one role that overlap the application's first window. Each
 * element in a walk's queue holds exactly one reference, which is dropped once the element has
 * been read and its children queued. A single GError is reused across calls, so it is cleared
 * after each call that takes it, because libatspi expects it to be null on entry.
 */
#pragma once

// The reference walk of the accessibility benchmarks: the same facts per element through
// libatspi, on one thread, and the look-up of an application by its process.

#include <atspi/atspi.h>
#include <sys/types.h>

#include <deque>
#include <string>
#include <vector>

namespace kestrune::bench {

// Puts the children of `e` at the end of the walk's queue (the queue owns their references).
inline void enqueueChildren(AtspiAccessible* e, std::deque<AtspiAccessible*>& queue) {
  GError* error = nullptr;
  // A count of zero or below, as on a failed call, leaves the loop empty and queues nothing.
  const gint count = atspi_accessible_get_child_count(e, &error);
  g_clear_error(&error);
  for (gint i = 0; i < count; ++i) {
    if (AtspiAccessible* child = atspi_accessible_get_child_at_index(e, i, &error)) queue.push_back(child);
    g_clear_error(&error);
  }
}

// The same facts per element through libatspi, one thread: role, extents, name, description,
// accessible id, localized role name, states, text or value, actions, children.
inline size_t libatspiWalk(AtspiAccessible* root) {
  size_t nodes = 0;
  // The root gets a reference of its own, so the unref after reading it leaves the caller's
  // reference intact.
  std::deque<AtspiAccessible*> queue{static_cast<AtspiAccessible*>(g_object_ref(root))};
  while (!queue.empty()) {
    AtspiAccessible* e = queue.front();
    queue.pop_front();
    ++nodes;
    GError* error = nullptr;
    AtspiRole role = atspi_accessible_get_role(e, &error);
    g_clear_error(&error);
    if (AtspiComponent* component = atspi_accessible_get_component_iface(e)) {
      // Results are freed at once: only the cost of fetching them is measured.
      g_free(atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error));
      g_clear_error(&error);
      g_object_unref(component);
    }
    g_free(atspi_accessible_get_name(e, &error));
    g_clear_error(&error);
    g_free(atspi_accessible_get_description(e, &error));
    g_clear_error(&error);
    g_free(atspi_accessible_get_accessible_id(e, &error));
    g_clear_error(&error);
    g_free(atspi_accessible_get_localized_role_name(e, &error));
    g_clear_error(&error);
    if (AtspiStateSet* states = atspi_accessible_get_state_set(e)) g_object_unref(states);
    // Password fields are read for neither text nor value.
    if (role != ATSPI_ROLE_PASSWORD_TEXT) {
      if (AtspiText* text = atspi_accessible_get_text_iface(e)) {
        g_free(atspi_text_get_text(text, 0, -1, &error));
        g_clear_error(&error);
        g_object_unref(text);
      } else if (AtspiValue* value = atspi_accessible_get_value_iface(e)) {
        atspi_value_get_current_value(value, &error);
        g_clear_error(&error);
        g_object_unref(value);
      }
    }
    if (AtspiAction* action = atspi_accessible_get_action_iface(e)) {
      const gint n = atspi_action_get_n_actions(action, &error);
      g_clear_error(&error);
      for (gint i = 0; i < n; ++i) {
        g_free(atspi_action_get_action_name(action, i, &error));
        g_clear_error(&error);
      }
      g_object_unref(action);
    }
    // Children are queued while `e` is still held, and only then is its reference dropped.
    enqueueChildren(e, queue);
    g_object_unref(e);
  }
  return nodes;
}

// Returns the first desktop child whose process id matches, with a reference the caller must
// release, or null; every other child read is released at once.
inline AtspiAccessible* libatspiApplication(pid_t pid) {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  AtspiAccessible* found = nullptr;
  GError* error = nullptr;
  const gint n = atspi_accessible_get_child_count(desktop, &error);
  g_clear_error(&error);
  for (gint i = 0; i < n && !found; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &error);
    g_clear_error(&error);
    if (app && static_cast<pid_t>(atspi_accessible_get_process_id(app, &error)) == pid) found = app;
    else if (app) g_object_unref(app);
    g_clear_error(&error);
  }
  g_object_unref(desktop);
  return found;
}

// The names of the elements of `role` whose frames overlap the frame of the application's
// first window: what a user sees of them.
inline std::vector<std::string> libatspiVisibleNames(AtspiAccessible* app, AtspiRole role) {
  std::vector<std::string> names;
  GError* error = nullptr;
  AtspiAccessible* window = atspi_accessible_get_child_at_index(app, 0, &error);
  g_clear_error(&error);
  if (window == nullptr) return names;
  AtspiRect* frame = nullptr;
  if (AtspiComponent* c = atspi_accessible_get_component_iface(window)) {
    frame = atspi_component_get_extents(c, ATSPI_COORD_TYPE_SCREEN, &error);
    g_clear_error(&error);
    g_object_unref(c);
  }
  // The queue takes over the window's reference from the child look-up.
  std::deque<AtspiAccessible*> queue{window};
  // Without a frame the loop never runs, and the window stays queued until the release below.
  while (!queue.empty() && frame != nullptr) {
    AtspiAccessible* e = queue.front();
    queue.pop_front();
    if (atspi_accessible_get_role(e, &error) == role) {
      if (AtspiComponent* c = atspi_accessible_get_component_iface(e)) {
        if (AtspiRect* r = atspi_component_get_extents(c, ATSPI_COORD_TYPE_SCREEN, &error)) {
          // Strict comparisons: an element that only touches the frame's edge, such as x = 100
          // against a frame spanning x 0 to 100, does not count, and neither does one of zero
          // width or height.
          const bool overlaps = r->width > 0 && r->height > 0 && r->x < frame->x + frame->width &&
                                r->x + r->width > frame->x && r->y < frame->y + frame->height &&
                                r->y + r->height > frame->y;
          if (overlaps) {
            if (gchar* name = atspi_accessible_get_name(e, &error)) {
              names.emplace_back(name);
              g_free(name);
            }
          }
          g_free(r);
        }
        g_object_unref(c);
      }
    }
    g_clear_error(&error);
    enqueueChildren(e, queue);
    g_object_unref(e);
  }
  // Releases what the loop left, which is only the window when it had no frame.
  for (AtspiAccessible* e : queue) g_object_unref(e);
  g_free(frame);
  return names;
}

}  // namespace kestrune::bench
