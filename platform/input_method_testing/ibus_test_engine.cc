// velk_ibus_test_engine READY_FILE: an input method engine of the tests' own
// on the IBus daemon at IBUS_ADDRESS. It registers the engine "velk-test"
// and makes it the daemon's engine, so the next input context that takes
// the focus gets it; then it writes READY_FILE and serves until killed.
//   'n'     preedit "n" and a lookup table of two candidates, 你 and 呢
//   Return  with a preedit: commits 你, hides the preedit and the table
//   p       commits "X,Y": the cursor location the context last set
//   b       a burst of kBurstCommits commits at once, each text twice in a
//           row: "字0", "字0", "字1", "字1", ...
// Other keys are the application's.
#include <ibus.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

constexpr char kEngine[] = "velk-test";
constexpr int kBurstCommits = 600;

// What one engine keeps between keys.
struct State {
  bool preedit = false;
  int x = -1;
  int y = -1;
};

void OnCursor(IBusEngine*, gint x, gint y, gint, gint, gpointer data) {
  auto* state = static_cast<State*>(data);
  state->x = x;
  state->y = y;
}

gboolean OnKey(IBusEngine* engine, guint keyval, guint, guint modifiers,
               gpointer data) {
  auto* state = static_cast<State*>(data);
  bool& preedit = state->preedit;
  if ((modifiers & IBUS_RELEASE_MASK) != 0) return preedit ? TRUE : FALSE;
  if (keyval == IBUS_KEY_p) {
    gchar* where = g_strdup_printf("%d,%d", state->x, state->y);
    ibus_engine_commit_text(engine, ibus_text_new_from_string(where));
    g_free(where);
    return TRUE;
  }
  if (keyval == IBUS_KEY_b) {
    for (int i = 0; i < kBurstCommits; ++i) {
      gchar* text = g_strdup_printf("字%d", i / 2);
      ibus_engine_commit_text(engine, ibus_text_new_from_string(text));
      g_free(text);
    }
    return TRUE;
  }
  if (keyval == IBUS_KEY_n) {
    ibus_engine_update_preedit_text(engine, ibus_text_new_from_string("n"), 1,
                                    TRUE);
    IBusLookupTable* table = ibus_lookup_table_new(5, 0, TRUE, TRUE);
    ibus_lookup_table_append_candidate(table, ibus_text_new_from_string("你"));
    ibus_lookup_table_append_candidate(table, ibus_text_new_from_string("呢"));
    ibus_engine_update_lookup_table(engine, table, TRUE);
    preedit = true;
    return TRUE;
  }
  if (keyval == IBUS_KEY_Return && preedit) {
    ibus_engine_commit_text(engine, ibus_text_new_from_string("你"));
    ibus_engine_update_preedit_text(engine, ibus_text_new_from_string(""), 0,
                                    FALSE);
    ibus_engine_hide_lookup_table(engine);
    preedit = false;
    return TRUE;
  }
  return FALSE;
}

IBusEngine* CreateEngine(IBusFactory*, const gchar* name, gpointer bus) {
  static int serial = 0;
  gchar* path =
      g_strdup_printf("/org/freedesktop/IBus/Engine/VelkTest/%d", ++serial);
  IBusEngine* engine = ibus_engine_new(
      name, path, ibus_bus_get_connection(static_cast<IBusBus*>(bus)));
  g_free(path);
  auto* state = new State;  // lives as long as the program
  g_signal_connect_data(engine, "process-key-event", G_CALLBACK(OnKey), state,
                        nullptr, static_cast<GConnectFlags>(0));
  g_signal_connect_data(engine, "set-cursor-location", G_CALLBACK(OnCursor),
                        state, nullptr, static_cast<GConnectFlags>(0));
  return engine;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s READY_FILE\n", argv[0]);
    return 2;
  }
  ibus_init();
  IBusBus* bus = ibus_bus_new();
  if (!ibus_bus_is_connected(bus)) {
    std::fprintf(stderr, "no IBus daemon at IBUS_ADDRESS\n");
    return 1;
  }
  IBusFactory* factory = ibus_factory_new(ibus_bus_get_connection(bus));
  g_signal_connect_data(factory, "create-engine", G_CALLBACK(CreateEngine), bus,
                        nullptr, static_cast<GConnectFlags>(0));
  IBusComponent* component = ibus_component_new(
      "org.velk.TestEngine", "velk test engine", "1", "", "", "", "", "");
  ibus_component_add_engine(
      component, ibus_engine_desc_new(kEngine, "velk test", "for the tests",
                                      "zh", "", "", "", "us"));
  if (!ibus_bus_register_component(bus, component)) {
    std::fprintf(stderr, "the daemon refused the component\n");
    return 1;
  }
  // Asynchronously: the daemon asks this program for the engine before it
  // answers.
  ibus_bus_set_global_engine_async(
      bus, kEngine, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer ready) {
        GError* error = nullptr;
        if (!ibus_bus_set_global_engine_async_finish(
                reinterpret_cast<IBusBus*>(source), result, &error)) {
          std::fprintf(stderr, "the daemon refused the engine: %s\n",
                       error != nullptr ? error->message : "?");
          std::exit(1);
        }
        std::ofstream(static_cast<const char*>(ready)) << "ready\n";
      },
      argv[1]);
  ibus_main();
  return 0;
}
