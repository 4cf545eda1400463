/*
 * Turns events about one agent process (its start, output, exit, requests, passing time) into an
 * ordered list of actions for the caller to carry out. An event handler moves phase_, builds its
 * actions with start(), stop(), pause() or want_registration(), and usually passes them through
 * settle(), which adds what a changed status calls for. A start or stop action is only a request:
 * the phase stays at starting or stopping until a later event reports the outcome. A wish to
 * register is kept in register_next_ until start() uses it up, so it outlasts stops, pauses and
 * back-offs.
 */
#include "launcher/supervision.hpp"

#include <algorithm>
#include <utility>

#include "base/duration.hpp"
#include "launcher/status_file.hpp"

namespace tallowmere::launcher {

namespace {

std::string_view reason_text(StartReason reason) {
  switch (reason) {
    case StartReason::first:
      return "first";
    case StartReason::restart:
      return "restart";
    case StartReason::resume:
      return "resume";
    case StartReason::check_claim:
      return "check claim";
    case StartReason::new_claim_code:
      return "new claim code";
    case StartReason::code_expired:
      return "code expired";
    case StartReason::config_changed:
      return "config changed";
    case StartReason::token_rejected:
      return "token rejected";
  }
  // Reached only by a value outside the enum. With no default in the switch, compilers can warn
  // when a new reason has no text here.
  return "?";
}

Action simple(Action::Kind kind) { return Action{.kind = kind}; }

}  // namespace

std::string describe(const Action& action) {
  switch (action.kind) {
    case Action::Kind::start:
      return std::string(action.claim ? "start -claim (" : "start -claim=false (") +
             std::string(reason_text(action.reason)) + ")";
    case Action::Kind::stop:
      return "stop";
    case Action::Kind::kill:
      return "kill";
    case Action::Kind::wait:
      return "wait " + format_duration(action.pause);
    case Action::Kind::pause:
      return "pause";
    case Action::Kind::publish:
      return "publish";
    case Action::Kind::remember:
      return "remember";
    case Action::Kind::retry_log:
      return "retry log";
    case Action::Kind::answer:
      return "answer " + std::to_string(action.requester);
    case Action::Kind::show_claim:
      return "show claim";
    case Action::Kind::look_at_ports:
      return "look at ports";
    case Action::Kind::finish:
      return "finish";
  }
  return "?";
}

// known.device is moved into identity_, so remembered_ copies identity_ instead; this relies on
// identity_ being declared before remembered_ in the class. Starting remembered_ from the known
// record means no remember action is sent until something differs from it.
Supervision::Supervision(const Clock& clock, PolicySettings settings, ClaimRecord known)
    : clock_(clock),
      settings_(settings),
      model_(settings.interval, clock.wall_now()),
      backoff_(settings.first_backoff),
      identity_(std::move(known.device)),
      remembered_{identity_, known.claimed} {
  model_.set_claimed(wall(), known.claimed);
}

Supervision::Actions Supervision::begin() {
  // A PC known claimed starts without registering; any other learns its
  // standing, and a code to claim it with, from one registration.
  if (model_.status().claimed != true) {
    // An unknown claim (an empty optional) also differs from true, so both unknown and unclaimed
    // register here.
    register_next_ = true;
    register_reason_ = StartReason::first;
  }
  return settle(start(StartReason::first));
}

Supervision::Actions Supervision::start(StartReason reason, Actions actions) {
  // Takes the wish to register, so that one wish makes one registering run. Its reason replaces
  // the caller's: when a back-off ends, timer() passes restart, but after a failed check the
  // action reads "start -claim (check claim)".
  const bool claim = std::exchange(register_next_, false);
  if (claim) reason = register_reason_;
  phase_ = Phase::starting;
  claim_run_ = claim;
  answered_ = false;
  run_reason_ = reason;
  actions.push_back(Action{.kind = Action::Kind::start, .claim = claim, .reason = reason});
  return actions;
}

Supervision::Actions Supervision::want_registration(StartReason reason, Actions actions) {
  register_next_ = true;
  register_reason_ = reason;
  switch (phase_) {
    case Phase::idle:
    case Phase::backing_off:
      // Starts at once, which cuts short a back-off still running.
      return start(reason, std::move(actions));
    case Phase::running:
      // An answer still to come from a run that registers serves as well.
      if (claim_run_ && !answered_) {
        register_next_ = false;
        return actions;
      }
      // A running agent cannot be told to register, so it is stopped first; agent_exited() then
      // calls start(), which finds register_next_ still set.
      return stop(AfterStop::restart, std::move(actions));
    case Phase::starting:
      // agent_started() sees register_next_ and restarts it to register.
    case Phase::stopping:
    case Phase::paused:
    case Phase::finished:
      return actions;
  }
  return actions;
}

Supervision::Actions Supervision::stop(AfterStop then, Actions actions) {
  phase_ = Phase::stopping;
  after_stop_ = then;
  // Only sets the deadline: timer() sends the kill once it has passed. With the default grace, a
  // stop at 100 s is followed by a kill from 105 s on, unless the exit comes first.
  kill_at_ = now() + settings_.stop_grace;
  killed_ = false;
  actions.push_back(simple(Action::Kind::stop));
  return actions;
}

Supervision::Actions Supervision::pause(Actions actions) {
  phase_ = Phase::paused;
  model_.paused(wall());
  actions.push_back(simple(Action::Kind::pause));
  return actions;
}

void Supervision::answer_all(Actions& later) {
  // Emptying the list while reading it means a requester is answered once, even if several events
  // in a row call this.
  for (const std::uint64_t requester : std::exchange(waiting_, {})) {
    later.push_back(Action{.kind = Action::Kind::answer, .requester = requester});
  }
}

void Supervision::heard(Heard what, Actions& later) {
  switch (what) {
    case Heard::nothing:
      return;
    case Heard::bound:
    case Heard::claim_code:
      answered_ = true;
      // Taking over the identity the agent reported makes a later config_changed() with the same
      // device do nothing, rather than cause another registration.
      identity_ = model_.status().device;
      if (what == Heard::claim_code) {
        model_.note_claim(next_note_);
        // Remembered for replace_expired_code(), which does not replace this code again when it
        // expires in turn.
        code_from_expiry_ = run_reason_ == StartReason::code_expired;
        if (std::exchange(show_claim_next_, false)) later.push_back(simple(Action::Kind::show_claim));
      } else {
        show_claim_next_ = false;
      }
      next_note_ = ClaimNote::none;
      // An answered registration allows the next rejected token its own immediate retry in
      // agent_exited().
      retried_rejection_ = false;
      answer_all(later);
      return;
    case Heard::silent_ports:
      later.push_back(simple(Action::Kind::look_at_ports));
      return;
    case Heard::token_rejected:
      // Nobody claims a device the service does not know.
      model_.set_claimed(wall(), false);
      next_note_ = ClaimNote::forgotten;
      // Only notes the wish: the run is not stopped here, and the registration starts when
      // agent_exited() comes.
      register_next_ = true;
      register_reason_ = StartReason::token_rejected;
      return;
  }
}

Supervision::Actions Supervision::agent_started() {
  // A late report is ignored when quit() or a console agent has already moved the phase on.
  if (phase_ != Phase::starting) return {};
  phase_ = Phase::running;
  started_at_ = now();
  model_.agent_started(wall(), claim_run_);
  // A registration was asked for while the start was under way.
  if (register_next_ && !claim_run_) return settle(want_registration(register_reason_));
  return settle({});
}

Supervision::Actions Supervision::start_failed(const std::string& why) {
  if (phase_ != Phase::starting) return {};
  Actions later;
  answer_all(later);
  // A failed start counts as a run of no length.
  const Duration pause = backoff_.after_run(Duration::zero());
  phase_ = Phase::backing_off;
  resume_at_ = now() + pause;
  // It did not register: the next start still does.
  if (claim_run_) register_next_ = true;
  model_.agent_ended(wall(), why, wall() + pause);
  return settle({Action{.kind = Action::Kind::wait, .pause = pause}}, std::move(later));
}

Supervision::Actions Supervision::output(std::string_view bytes) {
  Actions later;
  for (const Heard what : model_.output(wall(), bytes)) heard(what, later);
  return settle({}, std::move(later));
}

Supervision::Actions Supervision::ports_seen(unsigned silent_ports) {
  model_.ports_seen(wall(), silent_ports);
  return settle({});
}

Supervision::Actions Supervision::agent_exited(const std::string& exit_text) {
  Actions later;
  // The end of the output may still bring the registration's answer, so it is handled before the
  // test below decides that none came.
  heard(model_.output_ended(wall()), later);
  // A run that was to register and ended without an answer: the answer is
  // what is known, and the next start registers again.
  if (claim_run_ && !answered_) {
    answer_all(later);
    register_next_ = true;
    if (register_reason_ == StartReason::restart || register_reason_ == StartReason::first) {
      register_reason_ = run_reason_;
    }
  }
  claim_run_ = false;
  // An exit that was asked for follows after_stop_ and takes no back-off.
  if (phase_ == Phase::stopping) {
    switch (after_stop_) {
      case AfterStop::finish:
        phase_ = Phase::finished;
        answer_all(later);
        later.push_back(simple(Action::Kind::finish));
        return settle({}, std::move(later));
      case AfterStop::pause:
        answer_all(later);
        return settle(pause({}), std::move(later));
      case AfterStop::restart:
        return settle(start(StartReason::restart), std::move(later));
    }
  }
  if (phase_ != Phase::running) return settle({}, std::move(later));
  // The service forgot the device: register at once, and back off only if
  // that fails too.
  if (register_next_ && register_reason_ == StartReason::token_rejected && !retried_rejection_) {
    // Set before the retry, so that a second rejection with no answer in between falls through to
    // the back-off below. The wait action sent with the retry has a pause of zero.
    retried_rejection_ = true;
    model_.agent_ended(wall(), exit_text, wall());
    return settle(start(StartReason::token_rejected, {Action{.kind = Action::Kind::wait}}), std::move(later));
  }
  const Duration pause = backoff_.after_run(now() - started_at_);
  phase_ = Phase::backing_off;
  // The deadline uses the steady clock, so changing the PC's time does not move it; the wall time
  // below is for the status only.
  resume_at_ = now() + pause;
  model_.agent_ended(wall(), exit_text, wall() + pause);
  return settle({Action{.kind = Action::Kind::wait, .pause = pause}}, std::move(later));
}

Supervision::Actions Supervision::console_agent_started() {
  Actions later;
  answer_all(later);  // nothing registers while the console agent runs
  switch (phase_) {
    case Phase::running:
      return settle(stop(AfterStop::pause), std::move(later));
    case Phase::stopping:
      // A stop already under way is turned into a pause, but one that is to finish the launcher
      // stays so.
      if (after_stop_ == AfterStop::restart) after_stop_ = AfterStop::pause;
      return settle({}, std::move(later));
    case Phase::idle:
    case Phase::starting:
    case Phase::backing_off:
      // A start it answered did not happen: a registration asked for is still due.
      if (phase_ == Phase::starting && claim_run_) register_next_ = true;
      claim_run_ = false;
      return settle(pause({}), std::move(later));
    case Phase::paused:
    case Phase::finished:
      return settle({}, std::move(later));
  }
  return {};
}

Supervision::Actions Supervision::console_agent_ended() {
  if (phase_ != Phase::paused) return {};
  // It may have registered, which issues a new code and voids ours.
  if (model_.status().claimed != true && !register_next_) {
    register_next_ = true;
    register_reason_ = StartReason::resume;
  }
  return settle(start(StartReason::resume));
}

Supervision::Actions Supervision::config_changed(const std::string& device) {
  if (device == identity_) return {};
  // Our own agent's registration writes the file before it prints its answer.
  if (phase_ == Phase::running && claim_run_ && !answered_) return {};
  identity_ = device;
  // What was known of the claim belonged to the old identity. An empty device, when the file is
  // gone, counts as a change too.
  model_.set_claimed(wall(), std::nullopt);
  return settle(want_registration(StartReason::config_changed));
}

Supervision::Actions Supervision::request(Request request) {
  const bool from_tray = request.requester == kFromTray;
  if (phase_ == Phase::paused || phase_ == Phase::finished ||
      (phase_ == Phase::stopping && after_stop_ != AfterStop::restart)) {
    // A console agent holds the device (or we end): nothing can register now.
    if (from_tray) return {};
    // Answered at once with the status as it stands, without joining waiting_.
    return {Action{.kind = Action::Kind::answer, .requester = request.requester}};
  }
  // Queued before the registration is asked for, so that its answer finds the requester. For a
  // check by requester 7 while a plain run is on: "stop", after the exit "start -claim (check
  // claim)", and once the code is printed "answer 7", after any publish.
  if (!from_tray) waiting_.push_back(request.requester);
  const bool check = request.kind == Request::Kind::check_claim;
  next_note_ = check ? ClaimNote::not_taken_yet : ClaimNote::none;
  show_claim_next_ = check && from_tray;
  return settle(want_registration(check ? StartReason::check_claim : StartReason::new_claim_code));
}

Supervision::Actions Supervision::quit() {
  switch (phase_) {
    case Phase::running:
      return stop(AfterStop::finish);
    case Phase::stopping:
      // kill_at_ stays as the first stop set it, so quitting does not lengthen the grace.
      after_stop_ = AfterStop::finish;
      return {};
    case Phase::finished:
      return {};
    case Phase::idle:
    case Phase::starting:
    case Phase::backing_off:
    case Phase::paused: {
      phase_ = Phase::finished;
      Actions later;
      answer_all(later);
      later.push_back(simple(Action::Kind::finish));
      return later;
    }
  }
  return {};
}

Supervision::Actions Supervision::log_behind() {
  // Further calls do not push the retry back: with a delay of 1 s, calls at 0 s and 0.5 s give one
  // retry at 1 s.
  if (!log_retry_at_) log_retry_at_ = now() + settings_.log_retry;
  return {};
}

Supervision::Actions Supervision::checks_done(std::vector<Check> lasting) {
  model_.checks_done(wall(), std::move(lasting));
  return settle({});
}

// Each step tests its own deadline, so an early call skips what is not due and a late one catches
// up.
Supervision::Actions Supervision::timer() {
  Actions actions;
  if (log_retry_at_ && now() >= *log_retry_at_) {
    log_retry_at_.reset();
    actions.push_back(simple(Action::Kind::retry_log));
  }
  if (phase_ == Phase::stopping && !killed_ && now() >= kill_at_) {
    killed_ = true;
    actions.push_back(simple(Action::Kind::kill));
  }
  model_.tick(wall());
  // Comes before the back-off test: if it starts the agent, the phase is no longer backing_off and
  // no second start is added.
  actions = replace_expired_code(std::move(actions));
  if (phase_ == Phase::backing_off && now() >= resume_at_) actions = start(StartReason::restart, std::move(actions));
  return settle(std::move(actions));
}

std::optional<SteadyTime> Supervision::next_wake() const {
  if (phase_ == Phase::finished || phase_ == Phase::idle) return std::nullopt;
  std::optional<SteadyTime> next;
  const auto consider = [&next](SteadyTime at) { next = next ? std::min(*next, at) : at; };
  if (log_retry_at_) consider(*log_retry_at_);
  // Once the kill is sent, only the exit can end this phase, so there is no deadline left to wake
  // for.
  if (phase_ == Phase::stopping && !killed_) consider(kill_at_);
  if (phase_ == Phase::backing_off) consider(resume_at_);
  if (published_) consider(published_at_ + kStatusRefresh);
  if (const auto change = model_.next_change()) {
    const Duration until = *change - wall();
    // The model's change is in wall time and is turned into a steady deadline, rounded up so as
    // not to wake just before it: 2.3 s away wakes in 3 s. A change already past wakes at once.
    consider(until <= Duration::zero() ? now() : now() + std::chrono::ceil<std::chrono::seconds>(until));
  }
  return next;
}

Supervision::Actions Supervision::replace_expired_code(Actions actions) {
  const Status& status = model_.status();
  const bool fresh = status.claim && !status.claim->expired;
  // True only on the step from fresh to expired: looks that find fresh, expired, expired give
  // false, true, false. The exchange stands first so that code_fresh_ is updated on every look,
  // whatever the rest yields.
  const bool expired_now = std::exchange(code_fresh_, fresh) && status.claim && status.claim->expired;
  // Once: a code that itself replaced an expired one waits for the owner.
  if (!expired_now || status.claimed == true || code_from_expiry_ || phase_ == Phase::paused) return actions;
  return want_registration(StartReason::code_expired, std::move(actions));
}

// The order is the caller's actions, then publish, then remember, then `later`, so an answer or an
// opened claim window finds the new status already published.
Supervision::Actions Supervision::settle(Actions actions, Actions later) {
  // Whatever looked at the clock first (the agent's output, its exit) may be
  // what found the code expired, not the timer.
  actions = replace_expired_code(std::move(actions));
  const Status& status = model_.status();
  // The first call publishes because nothing was published yet; an unchanged status goes out again
  // once kStatusRefresh has passed.
  if (!published_ || *published_ != status || now() >= published_at_ + kStatusRefresh) {
    published_ = status;
    published_at_ = now();
    actions.push_back(simple(Action::Kind::publish));
  }
  // A record without a device is not kept, so a vanished agent.json does not overwrite the last
  // one remembered.
  if (const ClaimRecord record = claim_record(); record != remembered_ && !record.device.empty()) {
    remembered_ = record;
    actions.push_back(simple(Action::Kind::remember));
  }
  actions.insert(actions.end(), later.begin(), later.end());
  return actions;
}

std::vector<std::string> agent_arguments(bool claim, const std::optional<Duration>& interval,
                                         std::string_view stored_server, std::string_view machine_server) {
  // -claim registers again, which prints a new claim code (or that the
  // device is already bound).
  std::vector<std::string> args{claim ? "-claim" : "-claim=false"};
  if (interval) args.push_back("-interval=" + format_duration(*interval));
  // The machine's address is passed only when agent.json names none; if both are empty, no -server
  // is given. The flag and its address are two separate arguments.
  if (stored_server.empty() && !machine_server.empty()) {
    args.emplace_back("-server");
    args.emplace_back(machine_server);
  }
  return args;
}

}  // namespace tallowmere::launcher
