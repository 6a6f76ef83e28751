/*
 * Runs text improvement through llama.cpp, from starting the library to sampling the answer.
 * improve_text_task starts the backend once, takes the lock on the single loaded model, loads it
 * if another or none is held, and has generate stream the answer to the event sink. The lock is
 * held until the answer ends, so requests run one after another and unload_model waits for them.
 * Cancelling needs no lock: an atomic flag is read before each token. Failure reasons come from
 * the log callback, so each step clears the stored error just before its llama.cpp call.
 */
#include "ai/local_model.hpp"

#include <dlfcn.h>
#include <ggml-backend.h>
#include <llama.h>
#include <sched.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "ai/gguf_check.hpp"
#include "app/log.hpp"
#include "base/utf8.hpp"

namespace fw::ai {

namespace {

constexpr std::string_view kLogTarget = "fennowick::ai::local_model";
// More layers than a small model has, which asks llama.cpp to put all of them on a GPU where a
// backend offers one.
constexpr int32_t kGpuLayers = 999;
constexpr int32_t kMaxThreads = 8;
constexpr int32_t kFallbackThreads = 4;

// llama.cpp reports why something failed only through its log. Its output
// is off; the first error record since the step began is kept (later ones
// only say that the step failed), so a failure can name its cause.
std::mutex g_log_mutex;
// This and g_in_error are guarded by g_log_mutex, because the callback may run on a thread of the
// library.
std::string g_first_error;
// True while the record being written is the stored one, so that its continuation pieces are added
// to it.
bool g_in_error = false;

// A record can arrive in pieces. Error "a", continuation "b", error "c", continuation "d" leaves
// "ab": the second error finds the text filled and turns collecting off.
void log_callback(ggml_log_level level, const char* text, void*) {
  std::lock_guard lock(g_log_mutex);
  if (level == GGML_LOG_LEVEL_ERROR) {
    g_in_error = g_first_error.empty();
    if (g_in_error) g_first_error = text ? text : "";
  } else if (level == GGML_LOG_LEVEL_CONT && g_in_error) {
    g_first_error += text ? text : "";
  } else {
    g_in_error = false;
  }
}

// Call before each llama.cpp step whose failure is reported; otherwise an error from an earlier
// step would be named as the cause.
void clear_last_error() {
  std::lock_guard lock(g_log_mutex);
  g_first_error.clear();
  g_in_error = false;
}

// The first error record on one line, without the name of the function
// that wrote it, or `fallback`.
std::string last_error(std::string_view fallback) {
  std::lock_guard lock(g_log_mutex);
  std::string text = g_first_error;
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  std::string_view shown = trim_unicode_white_space(text);
  // Skips a leading identifier followed by a colon and a space: "load_file: bad header" becomes
  // "bad header". A space inside the prefix stops the scan, so ordinary sentences stay whole.
  size_t name = 0;
  while (name < shown.size() && (std::isalnum(static_cast<unsigned char>(shown[name])) || shown[name] == '_')) ++name;
  if (name > 0 && shown.substr(name).starts_with(": ")) shown.remove_prefix(name + 2);
  return shown.empty() ? std::string(fallback) : std::string(shown);
}

// The folder of the llama.cpp library, where its CPU backends lie beside it.
std::string library_folder() {
  Dl_info info{};
  // Asks the dynamic linker which file holds a known llama.cpp function. An empty answer makes
  // backend() skip loading from a folder.
  if (::dladdr(reinterpret_cast<void*>(&llama_backend_init), &info) == 0 || !info.dli_fname) return {};
  return std::filesystem::path(info.dli_fname).parent_path().string();
}

struct Backend {
  std::string error;  // empty when it started
};

const Backend& backend() {
  // A function-local static runs once even when threads race for it. A failed start is therefore
  // kept too, and every later request gets the same error until the process restarts.
  static const Backend started = [] {
    Backend b;
    // Set before the backends load, so that their messages go to the callback as well.
    llama_log_set(log_callback, nullptr);
    std::string folder = library_folder();
    if (!folder.empty()) ggml_backend_load_all_from_path(folder.c_str());
    if (ggml_backend_dev_count() == 0) {
      b.error = "Cannot start llama.cpp: no CPU backend could be loaded from " +
                (folder.empty() ? std::string("the library folder") : folder);
      return b;
    }
    llama_backend_init();
    return b;
  }();
  return started;
}

// These deleters let unique_ptr release the C objects on every early return.
struct ModelFree {
  void operator()(llama_model* m) const { llama_model_free(m); }
};
struct ContextFree {
  void operator()(llama_context* c) const { llama_free(c); }
};
struct SamplerFree {
  void operator()(llama_sampler* s) const { llama_sampler_free(s); }
};
// Holds a batch of up to n token ids with one sequence each. The destructor frees its arrays, so a
// batch must keep a single owner.
struct BatchOwner {
  llama_batch batch;
  explicit BatchOwner(int32_t n) : batch(llama_batch_init(n, 0, 1)) {}
  ~BatchOwner() { llama_batch_free(batch); }
};

// The mutex guards both other fields. They change together: the id is empty whenever no model is
// held.
struct LoadedModel {
  std::mutex mutex;
  std::string id;
  std::unique_ptr<llama_model, ModelFree> model;
};

LoadedModel& loaded_model() {
  static LoadedModel loaded;
  return loaded;
}

int32_t thread_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts the processors this process may run on, not those of the machine: 16 allowed gives 8
  // threads, 2 allowed gives 2.
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return kFallbackThreads;
  int n = CPU_COUNT(&set);
  if (n <= 0) return kFallbackThreads;
  return std::min(n, kMaxThreads);
}

Result<std::vector<llama_token>> tokenize(const llama_vocab* vocab, std::string_view text, bool add_special,
                                          bool parse_special) {
  // Keeps the buffer size, text plus 16, within the 32-bit count llama.cpp takes.
  if (text.size() > static_cast<size_t>(INT32_MAX) - 16) return fail("That passage is too long for a small model.");
  std::vector<llama_token> tokens(text.size() + 16);
  int32_t n = llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), tokens.data(),
                             static_cast<int32_t>(tokens.size()), add_special, parse_special);
  // A negative result is the number of tokens needed, so the second call gets exactly that room.
  // INT32_MIN is left out because it cannot be negated.
  if (n < 0 && n != INT32_MIN) {
    tokens.resize(static_cast<size_t>(-n));
    n = llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), tokens.data(),
                       static_cast<int32_t>(tokens.size()), add_special, parse_special);
  }
  if (n < 0) return fail("The text could not be split into tokens.");
  tokens.resize(static_cast<size_t>(n));
  return tokens;
}

std::string token_bytes(const llama_vocab* vocab, llama_token token) {
  std::string piece(64, '\0');
  int32_t n = llama_token_to_piece(vocab, token, piece.data(), static_cast<int32_t>(piece.size()), 0, false);
  // Same convention as in tokenize: a negative result is the size needed. If the second call fails
  // too, the token yields no bytes.
  if (n < 0) {
    piece.resize(static_cast<size_t>(-n));
    n = llama_token_to_piece(vocab, token, piece.data(), static_cast<int32_t>(piece.size()), 0, false);
  }
  piece.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return piece;
}

// A message text with a NUL character cannot be handed to llama.cpp.
Status refuse_nul(std::string_view text) {
  // The template takes C strings, which end at the first NUL, so the rest of the passage would be
  // dropped without a word.
  if (size_t at = text.find('\0'); at != std::string_view::npos)
    return fail("The text holds a NUL character (at byte " + std::to_string(at) +
                "), which the model cannot read. Remove it and try again.");
  return {};
}

Result<std::string> apply_template(const char* tmpl, const std::string& system, const std::string& user) {
  FW_TRY_STATUS(refuse_nul(system));
  FW_TRY_STATUS(refuse_nul(user));
  llama_chat_message chat[] = {{"system", system.c_str()}, {"user", user.c_str()}};
  // A first guess: 300 bytes of system text and 500 of user text get 1856. The call returns the
  // full length it needs, so a larger result is repeated once with that size.
  std::vector<char> buf(2 * (system.size() + user.size()) + 256);
  int32_t n = llama_chat_apply_template(tmpl, chat, 2, true, buf.data(), static_cast<int32_t>(buf.size()));
  if (n > static_cast<int32_t>(buf.size())) {
    buf.resize(static_cast<size_t>(n));
    n = llama_chat_apply_template(tmpl, chat, 2, true, buf.data(), static_cast<int32_t>(buf.size()));
  }
  if (n < 0) return fail("Cannot build the prompt: the model's chat template is not one llama.cpp knows");
  return std::string(buf.data(), static_cast<size_t>(n));
}

// Fix always takes the likeliest token, so a correction does not vary by chance. The other styles
// narrow the candidates step by step, and the last sampler draws one. The chain owns the samplers
// added to it and frees them with itself.
std::unique_ptr<llama_sampler, SamplerFree> make_sampler(const ImproveStyle& style, const llama_vocab* vocab) {
  std::unique_ptr<llama_sampler, SamplerFree> chain(llama_sampler_chain_init(llama_sampler_chain_default_params()));
  if (style.kind == StyleKind::Fix) {
    llama_sampler_chain_add(chain.get(), llama_sampler_init_greedy());
    return chain;
  }
  llama_sampler_chain_add(chain.get(),
                          llama_sampler_init_penalties(llama_vocab_n_tokens(vocab), 64, 1.05f, 0.0f, 0.0f));
  llama_sampler_chain_add(chain.get(), llama_sampler_init_top_k(40));
  llama_sampler_chain_add(chain.get(), llama_sampler_init_top_p(0.9f, 1));
  // A higher temperature gives custom requests more varied wording than the presets.
  llama_sampler_chain_add(chain.get(), llama_sampler_init_temp(style.kind == StyleKind::Custom ? 0.7f : 0.5f));
  llama_sampler_chain_add(chain.get(), llama_sampler_init_dist(sampling_seed()));
  return chain;
}

// Appends one token to sequence 0. Nothing checks the capacity here, so callers must stay within
// the size given to BatchOwner. The output flag asks for the scores needed to sample after this
// token.
void batch_add(llama_batch& batch, llama_token token, int32_t pos, bool output) {
  int32_t i = batch.n_tokens++;
  batch.token[i] = token;
  batch.pos[i] = pos;
  batch.n_seq_id[i] = 1;
  batch.seq_id[i][0] = 0;
  batch.logits[i] = output ? 1 : 0;
}

// The caller must hold loaded.mutex. The returned pointer stays owned by loaded and is good only
// while that lock is held.
Result<llama_model*> ensure_loaded(LoadedModel& loaded, const AiModel& model, const std::filesystem::path& file,
                                   const EventSink& send) {
  if (loaded.model && loaded.id == model.id) return loaded.model.get();
  // The old model is freed before the new one loads, so two are never in memory together. A failed
  // load then leaves the slot empty, and the next request tries again.
  loaded.model.reset();
  loaded.id.clear();
  send(Json{{"type", "loading"}});
  if (auto checked = check_gguf_file(file); !checked) return fail("Cannot load the model: " + checked.message());
  llama_model_params params = llama_model_default_params();
  params.n_gpu_layers = kGpuLayers;
  params.load_mode = LLAMA_LOAD_MODE_MMAP;  // mapped read-only, never written
  clear_last_error();
  llama_model* m = llama_model_load_from_file(file.c_str(), params);
  if (!m) return fail("Cannot load the model: " + last_error("llama.cpp could not read the file"));
  loaded.model.reset(m);
  loaded.id = std::string(model.id);
  return m;
}

Result<ImproveOutcome> generate(llama_model* model, const ImproveStyle& style, std::string_view text,
                                const std::atomic<bool>& cancel, const EventSink& send) {
  const llama_vocab* vocab = llama_model_get_vocab(model);
  const char* tmpl = llama_model_chat_template(model, nullptr);
  if (!tmpl) return fail("The model has no chat template: the model file does not carry one");

  FW_TRY(std::string prompt, apply_template(tmpl, std::string(system_prompt(style)), user_message(style, text)));

  // The passage is split on its own, without the template around it, because both the length limit
  // and the budget depend on its size alone.
  FW_TRY(auto passage_tokens, tokenize(vocab, text, false, false));
  if (passage_tokens.size() > static_cast<size_t>(kMaxPassageTokens))
    return fail("That passage is too long for a small model (" + std::to_string(passage_tokens.size()) +
                " tokens). Select a paragraph or two.");
  // The template writes its role markers as text; parsing special tokens turns them into the
  // control tokens the model expects.
  FW_TRY(auto prompt_tokens, tokenize(vocab, prompt, true, true));
  const auto prompt_count = static_cast<int32_t>(std::min<size_t>(prompt_tokens.size(), INT32_MAX));
  const int32_t budget = answer_budget(style, static_cast<int32_t>(passage_tokens.size()), prompt_count);

  llama_context_params cparams = llama_context_default_params();
  // Each request gets a fresh context, so nothing of an earlier passage remains. The batch size
  // equals the context size, which lets the whole prompt be decoded in one call.
  cparams.n_ctx = kContextTokens;
  cparams.n_batch = kContextTokens;
  cparams.n_threads = thread_count();
  // The test hook can only lower the number of threads; zero leaves it as it is.
  if (int32_t limit = test_hooks::max_threads.load(); limit > 0) cparams.n_threads = std::min(cparams.n_threads, limit);
  cparams.n_threads_batch = cparams.n_threads;
  clear_last_error();
  std::unique_ptr<llama_context, ContextFree> ctx(llama_init_from_model(model, cparams));
  if (!ctx) return fail("Cannot start the model: " + last_error("llama.cpp could not make a context"));

  BatchOwner owner(kContextTokens);
  llama_batch& batch = owner.batch;
  // Must come before the loop that fills the batch, which has room for exactly kContextTokens
  // entries.
  if (prompt_count > kContextTokens)
    return fail("The prompt is too long for the model (" + std::to_string(prompt_count) + " tokens, at most " +
                std::to_string(kContextTokens) + ").");
  batch.n_tokens = 0;
  // Only the last prompt token asks for scores, since the first answer token is sampled from
  // there.
  for (int32_t i = 0; i < prompt_count; ++i) batch_add(batch, prompt_tokens[i], i, i == prompt_count - 1);
  clear_last_error();
  if (int32_t rc = llama_decode(ctx.get(), batch); rc != 0)
    return fail("The model failed on the prompt: " + last_error("decoding ended with code " + std::to_string(rc)));

  auto sampler = make_sampler(style, vocab);
  std::string answer;
  Utf8Stream stream;
  uint64_t count = 0;
  // Matches the 8 places answer_budget keeps free: at kContextTokens - 9 one token of room is
  // left, and beyond that none. A longer prompt that still fits gives an empty answer, not an
  // error.
  if (prompt_count <= kContextTokens - 9) {
    while (count < static_cast<uint64_t>(budget)) {
      // Read once per token, so a cancel during the prompt takes effect when its decoding ends.
      // Pieces already sent are not taken back.
      if (cancel.load(std::memory_order_relaxed)) return fail(ErrorKind::Cancelled, "Cancelled");
      // Index -1 means the last scored position: the end of the prompt at first, then the token
      // decoded in the previous round.
      llama_token token = llama_sampler_sample(sampler.get(), ctx.get(), -1);
      if (llama_vocab_is_eog(vocab, token)) break;
      std::string piece = stream.push(token_bytes(vocab, token));
      // Empty while a character is still incomplete. The token must be decoded all the same, or
      // the model would lose its place.
      if (!piece.empty()) {
        answer += piece;
        send(Json{{"type", "piece"}, {"text", piece}});
        if (test_hooks::after_piece) test_hooks::after_piece();
      }
      batch.n_tokens = 0;
      // Positions go on where the prompt ended: after 100 prompt tokens the answer uses 100, 101
      // and so on.
      batch_add(batch, token, prompt_count + static_cast<int32_t>(count), true);
      clear_last_error();
      if (int32_t rc = llama_decode(ctx.get(), batch); rc != 0)
        return fail("The model failed: " + last_error("decoding ended with code " + std::to_string(rc)));
      ++count;
    }
  }
  // The pieces were sent as the model wrote them, so this cleaned text may differ from them and is
  // the one to keep.
  return ImproveOutcome{clean_model_output(answer, text), count};
}

}  // namespace

// One flag serves the whole process. It stays set until someone clears it, so a new request must
// reset it before it starts.
std::atomic<bool>& improve_cancel_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

uint32_t sampling_seed() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 1;
  // Keeps the nanoseconds within the current second, which are below 10^9 and so fit 32 bits:
  // 12.345678901 s gives 345678901.
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() % 1'000'000'000;
  return static_cast<uint32_t>(nanos);
}

Result<ImproveOutcome> improve_text_task(const AiModel& model, const std::filesystem::path& file,
                                         const ImproveStyle& style, std::string_view text,
                                         const std::atomic<bool>& cancel, const EventSink& send) {
  const Backend& b = backend();
  if (!b.error.empty()) return fail(b.error);
  LoadedModel& loaded = loaded_model();
  std::lock_guard lock(loaded.mutex);
  FW_TRY(llama_model * m, ensure_loaded(loaded, model, file, send));
  auto outcome = generate(m, style, text, cancel, send);
  // A cancel is the user's choice and is not logged; other failures of generate are.
  if (!outcome && !outcome.failed_with(ErrorKind::Cancelled))
    log::info(kLogTarget, std::string(model.id) + ": " + outcome.message());
  return outcome;
}

// Without an id, whatever is loaded goes; with one, a different model stays. Since it waits for a
// running answer, the model is no longer in use when this returns.
void unload_model(std::optional<std::string_view> id) {
  LoadedModel& loaded = loaded_model();
  std::lock_guard lock(loaded.mutex);
  if (!id || loaded.id == *id) {
    loaded.model.reset();
    loaded.id.clear();
  }
}

}  // namespace fw::ai
