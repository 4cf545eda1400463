// The launcher's texts in Simplified Chinese: the language for every owner
// whose Windows display language is Chinese (any variant).
//
// Glossary: the agent's own words first, one word for each thing.
//   claim code            绑定码   (the agent's -claim help)
//   claim, claimed        绑定、已绑定
//   register (again)      （重新）注册   (the agent's -claim / -once help)
//   heartbeat             心跳     (the agent's -interval help and log)
//   the service           服务端   (the agent's log: "已被服务端拒绝")
//   the agent             Agent    (kept in Latin letters, as in the agent's log)
//   the node              节点
//   port                  端口
//   launcher              启动器   (the launcher's lines in agent.log)
//   log folder            日志文件夹
//   diagnostics report    诊断报告
//   Pi account            Pi 账户
// Chinese punctuation throughout (：，；（）“”); Latin words, numbers and
// times are set off by a space where they meet Chinese characters.
#include "launcher/texts.hpp"

namespace tallowmere::launcher {

// The texts are string literals, so the returned view stays valid for the whole run and needs no
// copy. The marks {1}, {2} and {3} come back unfilled, and each number names an argument, not a
// position, so a sentence may use them in the order Chinese needs. An argument's number must keep
// its meaning when a text is reworded.
std::string_view chinese_text(Text key) {
  switch (key) {
    case Text::product_line: return "Tallowmere Agent — {1}";
    case Text::starting: return "正在启动 Agent";
    case Text::waiting_choose_new_code: return "等待绑定：请选择“{1}”";
    case Text::waiting_with_code: return "等待绑定：绑定码 {1}";
    case Text::forgotten_with_code: return "服务端已不认识本机：请用绑定码 {1} 重新绑定";
    // Opens with its own comma so it can be added to a text that has no closing punctuation. After
    // waiting_with_code it reads 等待绑定：绑定码 X，有效期至 14:30.
    case Text::valid_until_suffix: return "，有效期至 {1}";
    case Text::bound: return "已绑定到 Pi 账户；等待第一次心跳";
    case Text::healthy: return "正常：节点在线，Docker 运行中，{1}";
    case Text::attention: return "节点需要处理：{1}";
    // The full-width semicolon needs no space after it. It separates whole phrases, while
    // list_comma below separates short items inside one phrase.
    case Text::list_separator: return "；";
    case Text::unreachable: return "无法连接服务端";
    case Text::unreachable_since: return "自 {1} 起无法连接服务端";
    // The reason stands in brackets, so {2} should be a phrase without a full stop;
    // reason_with_error has that form.
    case Text::restarting: return "将于 {1} 重启 Agent（{2}）";
    case Text::reason_with_error: return "{1}：{2}";
    case Text::error_suffix: return "：{1}";
    case Text::paused: return "控制台窗口中的 Agent 运行期间暂停";
    // Here {1} counts the ports that do listen: 8 of 10 gives 8/10 个端口在监听. In ports_not_listening
    // the same number counts those that don't.
    case Text::ports_listening: return "{1}/{2} 个端口在监听";

    case Text::docker_down: return "Docker 未运行";
    case Text::node_down: return "节点未运行";
    // The total comes first in Chinese, so {2} stands before {1}. With {1} = 3 and {2} = 10 it
    // reads 10 个端口中有 3 个未在监听; swapping the marks would claim that 10 of 3 ports are silent.
    case Text::ports_not_listening: return "{2} 个端口中有 {1} 个未在监听";
    case Text::ledgers_behind: return "节点落后 {1} 个账本";
    case Text::ports_named_not_listening: return "端口 {1} 未在监听";
    // The problem_ texts are bare phrases without closing punctuation, so they can be joined in a
    // list or set inside a sentence such as attention. The menu_fix_ texts further down name the
    // same troubles together with what to do.
    case Text::problem_ports_bound: return "节点端口只能从本机访问";
    case Text::problem_firewall: return "防火墙未放行节点端口";
    case Text::problem_third_party_firewall: return "其他防火墙可能拦截节点端口";
    case Text::problem_sleep: return "电脑会进入睡眠";
    case Text::problem_restart: return "有待完成的重启";
    case Text::problem_docker_access: return "此用户无法使用 Docker";
    case Text::problem_wsl: return "WSL 无法运行";

    // {1} takes a state name and {2} a time, as in 状态：正常，自 14:30 起. The state_ names that follow
    // are therefore short and carry no punctuation.
    case Text::state_line: return "状态：{1}，自 {2} 起";
    case Text::state_starting: return "启动中";
    case Text::state_waiting_for_claim: return "等待绑定";
    case Text::state_bound: return "已绑定";
    case Text::state_healthy: return "正常";
    case Text::state_needs_attention: return "需要处理";
    case Text::state_unreachable: return "无法连接服务端";
    case Text::state_restarting: return "即将重启";
    case Text::state_paused: return "已暂停";
    case Text::device_line: return "设备：{1}";
    case Text::agent_version_line: return "Agent 版本：{1}";
    case Text::claimed_line: return "已绑定：{1}";
    case Text::yes: return "是";
    case Text::no: return "否";
    case Text::not_known_yet: return "尚不知道";
    case Text::claim_code_line: return "绑定码：{1}";
    // Has no mark for the code, so an expired code is not shown again and nobody types it in.
    case Text::claim_code_expired_line: return "绑定码：已过期";
    case Text::claim_page_line: return "绑定页面：{1}";
    case Text::code_expires_expired: return "绑定码到期：{1}（已过期）";
    // {1} is the moment of expiry and {2} the time left, in the form the unit texts below give:
    // 绑定码到期：14:30（还有 5 分钟）.
    case Text::code_expires_in: return "绑定码到期：{1}（还有 {2}）";
    // Chinese nouns don't change with number, so one form serves 1 and 30 alike.
    case Text::seconds: return "{1} 秒";
    case Text::minutes: return "{1} 分钟";
    case Text::hours: return "{1} 小时";
    case Text::days: return "{1} 天";
    // No space stands before {2}, because the node's word is Chinese and follows a Chinese
    // character, but one stands before {3}, after the Latin word Docker. With 在线 and 运行中 filled
    // in, the start reads 节点在线，Docker 运行中. {4} is the ports phrase and {5} the count of ledgers
    // behind.
    case Text::heartbeat_line: return "上次心跳：{1}（节点{2}，Docker {3}，{4}，落后 {5}）";
    case Text::node_online: return "在线";
    case Text::node_offline: return "离线";
    case Text::docker_up: return "运行中";
    case Text::docker_down_word: return "未运行";
    case Text::last_error_line: return "上次错误：{1} {2}";
    case Text::last_command_line: return "上次命令：{1}";
    case Text::exit_status: return "退出状态 {1}";
    case Text::last_output_line: return "Agent 的最后一行：{1}";
    case Text::no_output_line: return "Agent 退出前没有任何输出：请重新安装 Tallowmere Agent，或保存诊断报告交给技术支持";
    case Text::problem_line: return "问题：{1}";

    case Text::expired: return "已过期";
    case Text::valid_until: return "有效期至 {1}";
    case Text::time_left: return "剩余 {1}";

    case Text::claim_window_title: return "Tallowmere Agent — 绑定本机";
    case Text::claim_heading: return "用你的 Pi 账户绑定本机";
    case Text::claim_not_taken_yet: return "绑定码尚未被使用：请在页面上输入这个新的绑定码";
    case Text::claim_forgotten: return "服务端已不认识本机：请用这个绑定码绑定";
    case Text::claim_scan: return "用手机扫码，或打开页面：";
    case Text::claim_not_web: return "此地址不是网页，不从这里打开。";
    // A QR code holds a limited amount of data, so a long address can't be drawn. The text sends
    // the owner to the button instead, which makes it true only where that button is offered.
    case Text::claim_too_long: return "此地址太长，放不进二维码：请用下面的按钮打开页面。";
    case Text::open_claim_page_button: return "打开绑定页面";
    case Text::copy_code_button: return "复制绑定码";
    case Text::code_copied_button: return "已复制";
    case Text::new_code_button: return "获取新的绑定码";

    case Text::menu_code_expired: return "绑定码已过期";
    case Text::menu_claim_this_pc: return "绑定本机（绑定码 {1}）…";
    case Text::menu_copy_code: return "复制绑定码";
    // help_about quotes this label word for word under --check-claim, so change both together.
    case Text::menu_check_now: return "我已输入绑定码——立即检查";
    case Text::menu_new_code: return "获取新的绑定码";
    case Text::menu_open_log_folder: return "打开日志文件夹";
    // By Windows custom, an ellipsis at the end of a menu item says that a further window or step
    // follows. Keep it in line with what the item does.
    case Text::menu_save_diagnostics: return "保存诊断报告…";
    case Text::menu_quit: return "退出";
    case Text::menu_fix_ports_bound: return "端口只能从本机访问：请在所有地址上发布端口…";
    // The range 31400-31409, ten ports, is typed into this text and into several menu, check and
    // fix texts below, not passed in as an argument. A change of range means editing them all,
    // whereas report_listeners takes its range through {1} and {2}.
    case Text::menu_fix_firewall: return "防火墙未放行端口 31400-31409：请添加入站规则";
    case Text::menu_fix_third_party_firewall: return "另有防火墙在运行：请在其中放行端口 31400-31409…";
    case Text::menu_fix_sleep: return "电脑会进入睡眠：请将睡眠设为“从不”";
    case Text::menu_fix_restart: return "有待完成的重启：请在方便时重启电脑";
    case Text::menu_fix_docker_access: return "Docker 未安装或拒绝此用户：查看处理方法…";
    case Text::menu_fix_wsl: return "WSL 无法运行：查看处理方法…";
    case Text::menu_install_update: return "安装更新 {1}…";
    case Text::menu_check_updates: return "检查更新";

    case Text::now_claimed: return "本机已绑定";
    case Text::balloon_claim: return "绑定本机：绑定码 {1}";
    // The same sentence as forgotten_with_code, so the balloon and the status line agree; reword
    // them together.
    case Text::balloon_forgotten: return "服务端已不认识本机：请用绑定码 {1} 重新绑定";
    // This and the next text begin with a dash because they continue a balloon's sentence. They
    // exclude each other: one invites a click, the other says that the address can't be opened
    // from here.
    case Text::balloon_click_to_open: return "——点击打开页面";
    case Text::balloon_cannot_open: return "——其页面地址不能从这里打开";
    // A second sentence follows {1}, and the full stop is already here, so the problem list must
    // come without one.
    case Text::balloon_problem: return "节点需要处理：{1}。图标菜单中有处理方法。";
    case Text::balloon_update_available: return "有新版本 {1}：请在菜单中选择“{2}”";
    case Text::balloon_up_to_date: return "版本 {1} 已是最新版本";
    case Text::balloon_update_check_failed: return "无法检查更新：{1}";
    case Text::balloon_update_refused: return "提供的更新已被拒绝：{1}";
    case Text::balloon_update_failed: return "更新 {1} 未安装：{2}";
    case Text::update_ended_with: return "更新程序以退出状态 {1} 结束（详见 agent.log）";

    // The two literals are joined into one text, and the \n\n leaves an empty line between the
    // question and the advice. The quoted Start menu name stays in English because the owner has
    // to find exactly that entry.
    case Text::quit_question:
      return "要停止 Tallowmere Agent 吗？在它再次运行之前，本机不再向服务端报告。\n\n"
             "要再次启动，请在开始菜单中打开“Tallowmere Agent (background)”。";
    case Text::diagnostics_not_saved: return "无法保存诊断报告：\n{1}";
    case Text::diagnostics_not_written: return "Tallowmere Agent：诊断报告写入失败：{1}";
    case Text::log_not_opened: return "Tallowmere Agent：打开日志失败：{1}";
    case Text::no_local_app_data: return "Tallowmere Agent：未设置 LOCALAPPDATA";

    case Text::no_launcher: return "本用户没有运行中的 Tallowmere Agent 启动器。";
    case Text::state_file_unreadable: return "无法读取状态文件：{1}";
    case Text::no_state_yet: return "尚未写入任何状态。";
    // Ends in a colon because the state itself is to follow; no_answer below ends the same way.
    case Text::last_state_written: return "它最后的状态（写于 {1}）：";
    case Text::state_stale: return "启动器的状态已过时：最后写于 {1}。";
    case Text::launcher_not_asked: return "无法询问 Tallowmere Agent 启动器：{1}";
    case Text::no_answer: return "启动器在 {1} 秒内没有回答；它现在的状态：";
    case Text::diagnostics_written: return "诊断报告已写入 {1}";

    // One text built from joined literals, each line ending in \n, the last included. Options
    // stand two spaces in, and their descriptions below them after four spaces and a tab. The
    // figures are typed in, not filled in: 1 MiB, 5 old files, 60 seconds and the restart waits,
    // which by this text run 10, 20, 40, 80, 160 and then 300 seconds. The exit statuses differ
    // from mode to mode, and scripts may test them, so any change in behaviour has to be carried
    // over here.
    case Text::help_about:
      return "在后台运行同一文件夹中的 tallowmere-agent.exe（不开窗口；尚不知本机是否已绑定、\n"
             "绑定码过期或被要求检查时以 -claim 注册一次，其余时候 -claim=false），\n"
             "其输出追加到日志文件夹中的 agent.log（满 1 MiB 轮转，保留 5 个旧文件）；\n"
             "Agent 退出后重启，等待从 10s 起倍增至 5m，连续运行 1h 后复位。\n"
             "控制台中的 Agent 运行期间，后台 Agent 暂停。\n"
             "通知区域图标显示 Agent 的状态、绑定码和菜单（--no-tray 时不显示）。\n"
             "\n"
             "  tallowmere-agentw --status [--json]\n"
             "    \t打印本用户运行中的启动器的状态；\n"
             "    \t正常时退出状态为 0，否则为 1（状态过时、已停止、尚未正常，\n"
             "    \t或没有运行中的启动器），命令行有误时为 2\n"
             "  tallowmere-agentw --check-claim\n"
             "    \t请本用户运行中的启动器注册一次，以得知本机是否已绑定\n"
             "    \t（与“我已输入绑定码——立即检查”相同），等待回答（最多 60 秒）\n"
             "    \t并打印状态；已绑定时退出状态为 0，未绑定（或不知道）时为 1，\n"
             "    \t命令行有误时为 2，没有运行中的启动器时为 3\n"
             "  tallowmere-agentw --new-claim-code\n"
             "    \t同上，请求新的绑定码\n"
             "  tallowmere-agentw --diagnostics [FILE]\n"
             "    \t把诊断报告写入 FILE（默认写到桌面）并打印其路径；\n"
             "    \t写好时退出状态为 0，无法写入时为 1\n"
             "  tallowmere-agentw --checks [--json]\n"
             "    \t检查使节点无法被访问的原因（只绑定到本机的端口、防火墙、睡眠、\n"
             "    \t待完成的重启、Docker 的访问权限、WSL），逐项打印及其解决办法；\n"
             "    \t都没有问题时退出状态为 0，否则为 1\n"
             "  tallowmere-agentw --check-update\n"
             "    \t询问是否有新版本；有新版本时退出状态为 0，已是最新版本时为 1，\n"
             "    \t检查失败或签名的版本清单被拒绝时为 3\n"
             "  tallowmere-agentw --update\n"
             "    \t由自身在更新文件夹中的副本下载、检查并安装新版本（需管理员确认一次）；\n"
             "    \t安装好时退出状态为 0，被拒绝或失败时为 3，副本开始安装时为 4，\n"
             "    \t安装结果随后由副本显示\n";
    // A key of its own, so the test variables can be shown apart from the main help. Its closing
    // \n lets more text follow on a new line.
    case Text::help_test_variables:
      return "仅供测试的环境变量：\n"
             "  TALLOWMERE_LAUNCHER_LOG_LIMIT\n"
             "    \t日志轮转大小（字节）\n"
             "  TALLOWMERE_LAUNCHER_BACKOFF\n"
             "    \t首次重启前的等待（如 2s）\n"
             "  TALLOWMERE_LAUNCHER_INTERVAL\n"
             "    \tAgent 的心跳间隔（-interval，至少 15s）\n"
             "  TALLOWMERE_LAUNCHER_CHECKS\n"
             "    \t本机检查的间隔（如 10s；默认 30m）\n";
    // The flag_ descriptions have no full stop, so that flag_default can be added: 日志文件夹（默认 X）.
    // Those for -diagnostics and -launcher already state their default in words and need no such
    // addition.
    case Text::flag_log_dir: return "日志文件夹";
    case Text::flag_status: return "打印运行中的启动器的状态后退出";
    case Text::flag_json: return "与 --status 或 --checks 同用：以 JSON 输出";
    case Text::flag_diagnostics: return "把诊断报告写入其后的 FILE（默认写到桌面）";
    case Text::flag_check_claim: return "询问运行中的启动器本机现在是否已绑定";
    case Text::flag_new_claim_code: return "向运行中的启动器请求新的绑定码";
    case Text::flag_checks: return "运行节点检查，打印结果后退出";
    case Text::flag_check_update: return "说明是否有新版本后退出";
    case Text::flag_update: return "安装提供的新版本后退出";
    case Text::flag_launcher: return "与 --update 同用：安装失败后重新启动的启动器（默认：本程序）";
    case Text::flag_no_tray: return "不显示通知区域图标";
    case Text::flag_usage_heading: return "{1} 的用法：";
    case Text::flag_default: return "（默认 {1}）";
    // Names the seven modes that exclude one another. A new mode has to be added here as well as
    // to the help and the flag descriptions.
    case Text::usage_modes_exclusive: return "-status、-diagnostics、-check-claim、-new-claim-code、-checks、-check-update 和 -update 只能用其一";
    case Text::usage_json_needs_status: return "-json 须与 -status 或 -checks 同用";
    case Text::usage_launcher_needs_update: return "-launcher 须与 -update 同用";
    case Text::usage_empty_file_name: return "-diagnostics：文件名不能为空";
    case Text::usage_unexpected_argument: return "多余的参数：{1}";
    case Text::usage_empty_log_dir: return "-log-dir 不能为空";
    case Text::usage_invalid_value: return "{1}：无效的值 {2}";

    case Text::fail_name_unresolved: return "无法解析服务端域名：本机是否联网？是否需要代理？";
    case Text::fail_unreachable: return "无法连接服务端：本机是否联网？是否需要代理？";
    // Certificates are valid only between two dates, so a wrong clock can make a good one look
    // expired or not yet valid. That is why the advice is about the clock and not the network.
    case Text::fail_tls: return "无法与服务端建立安全连接：请检查本机时钟";
    case Text::fail_timeout: return "服务端未及时回答；稍后重试";
    // {1} stands in quotation marks for the label of the item to choose. Passing the label in, not
    // copying it here, keeps this advice right when the label is reworded.
    case Text::fail_token_rejected: return "本机需要重新注册：请选择“{1}”";
    case Text::fail_conflict: return "本机已注册过：请在 Portal 后台解绑";
    case Text::fail_other: return "Agent 报告了错误：请查看详情";
    case Text::fail_ended_at_once: return "Agent 启动后立即退出：请查看 agent.log 的最后一行";

    case Text::report_title: return "Tallowmere Agent 诊断报告";
    case Text::report_written: return "写于 {1}（本机当地时间）。";
    // This is a statement to the owner about what the report masks and what it leaves out. If the
    // report's contents change, this line and report_config_heading must change too.
    case Text::report_masked: return "公网 IP 地址、绑定码、Agent token 和用户文件夹已遮盖；加密保存的 token 和命令公钥未收入。";
    case Text::report_checks: return "检查";
    case Text::report_versions: return "版本";
    case Text::report_state: return "状态";
    case Text::report_listeners: return "端口 {1}-{2} 上监听的 TCP 套接字";
    case Text::report_unread: return "无法读取：{1}";
    case Text::report_log: return "日志：最后 {1} 行";
    case Text::report_config_missing: return "{1}：文件不存在（Agent 尚未注册）";
    case Text::report_config_unread: return "{1}：无法读取：{2}";
    case Text::report_config_heading: return "{1}（加密保存的 Agent token 和命令公钥未收入）：";
    case Text::report_sealed_token: return "加密保存的 Agent token：{1}";
    case Text::report_command_key: return "命令公钥：{1}";
    // 有 and 无 suit the two lines above, which then say whether a token or key exists without
    // showing its value.
    case Text::report_present: return "有";
    case Text::report_none: return "无";
    case Text::report_nothing_logged: return "{1}：尚无日志";
    // Starts with a space because it is added to the end of a shortened line. The other two cut
    // marks, for output and for the whole report, have none and can stand on a line of their own.
    case Text::report_line_cut: return " [本行已截断]";
    case Text::report_not_listening: return "未在监听";
    case Text::report_listening: return "在监听";
    case Text::report_local_only: return "只在本机监听——其他计算机无法访问";
    case Text::report_output_cut: return "[输出超过 64 KiB，已截断]";
    case Text::report_cut: return "[报告到此截断：已达 1 MiB]";
    case Text::report_not_found: return "未找到";

    // {1} is a verdict, {2} the name of the check and {3} the finding. The three verdicts below
    // are two characters long each, so the names after them line up.
    case Text::check_line: return "{1}  {2}：{3}";
    case Text::check_fix: return "    解决办法：{1}";
    case Text::verdict_ok: return "正常";
    case Text::verdict_problem: return "问题";
    case Text::verdict_unknown: return "未知";
    case Text::list_comma: return "、";
    // No space follows {1}, because the unread_ names below all end in a Chinese character:
    // 电源计划无法读取：X. {2} takes the cause, for which the reason_ texts near the end are worded.
    case Text::check_unread: return "{1}无法读取：{2}";
    case Text::unread_listeners: return "节点端口的监听状态";
    case Text::unread_firewall: return "Windows Defender 防火墙";
    case Text::unread_security_center: return "Windows 安全中心";
    case Text::unread_power_plan: return "电源计划";
    case Text::unread_sleep_timeouts: return "电源计划的睡眠时间";
    case Text::unread_restart_flags: return "Windows 的待重启标记";
    case Text::unread_engine_pipe: return "Docker 引擎的管道";
    case Text::unread_wsl_state: return "WSL 的状态";
    case Text::ports_local_only: return "端口 {1} 只在本机监听（127.0.0.1 或 ::1）：其他计算机无法访问";
    case Text::ports_local_only_fix:
      return "节点的容器只把端口发布到了本机。请在 Docker Desktop 中删除节点的容器，让 Pi Network 应用重新创建；或在所有地址上发布 31400-31409（-p 31400-31409:31400-31409，不带 127.0.0.1:）。";
    case Text::ports_none_listening: return "端口 31400-31409 现在都没有在监听；没有只绑定到本机的端口";
    case Text::ports_reachable: return "节点有 {1} 个端口在监听，都在其他计算机能访问的地址上";
    // The profile names are bare words, so that they fit before both 配置文件 and 网络: 专用配置文件, 专用网络.
    case Text::profile_domain: return "域";
    case Text::profile_private: return "专用";
    case Text::profile_public: return "公用";
    case Text::profile_other: return "配置文件 {1}";
    case Text::firewall_no_profile: return "Windows Defender 防火墙没有给出当前使用的网络配置文件";
    case Text::firewall_profile_unread: return "无法读取当前使用的{1}配置文件的防火墙设置";
    case Text::firewall_blocks_all: return "Windows Defender 防火墙在当前使用的{1}配置文件上阻止所有传入连接";
    case Text::firewall_blocks_all_fix: return "Windows 安全中心 > 防火墙和网络保护 > {1}网络：关闭“阻止所有传入连接”。";
    case Text::firewall_rules_unread: return "无法读取 Windows Defender 防火墙的规则（一条也没有读到）";
    // {3} stands before {2}: rule X, ports 31400 and profile 专用 give 防火墙规则“X”在专用配置文件上阻止传入的 TCP
    // 31400. firewall_no_allow below likewise puts the profile, its {2}, before the ports.
    case Text::firewall_block_rule: return "防火墙规则“{1}”在{3}配置文件上阻止传入的 TCP {2}";
    // In Windows Firewall a block rule beats an ordinary allow rule, so adding an allow rule would
    // change nothing. The blocking rule itself has to go.
    case Text::firewall_block_rule_fix: return "Windows 安全中心 > 防火墙和网络保护 > 高级设置 > 入站规则：禁用或删除规则“{1}”（阻止规则优先于允许规则）。";
    case Text::firewall_no_allow: return "当前使用的{2}配置文件上没有允许传入 TCP {1} 的入站规则";
    case Text::firewall_open_ports_fix:
      // FIREWALL=1 is a setting handed to the installer, so this advice holds only while the
      // installer knows that name and adds the same range.
      return "允许传入的 TCP 端口 31400-31409：Windows 安全中心 > 防火墙和网络保护 > 高级设置 > 入站规则 > 新建规则 > 端口，TCP，31400-31409，允许连接，用于专用和公用配置文件（或以 FIREWALL=1 重新安装 Tallowmere Agent，它会添加这条规则）。";
    case Text::firewall_allowed: return "当前使用的{1}配置文件允许传入的 TCP 31400-31409";
    case Text::firewall_off: return "Windows Defender 防火墙在当前使用的{1}配置文件上已关闭";
    // Says only that another firewall is on and that its rules can't be read; it must not claim
    // that the ports are blocked.
    case Text::third_party_on: return "另一个防火墙已开启（{1}）；这里无法读取它的规则";
    case Text::third_party_on_fix: return "请在 {1} 中允许家庭网络上传入的 TCP 端口 31400-31409（或允许 Docker Desktop）。";
    case Text::third_party_antivirus: return "没有登记其他防火墙；已开启的杀毒软件：{1}";
    case Text::third_party_none: return "Windows 安全中心没有登记其他防火墙";
    // These four phrases begin with a Chinese character and carry no punctuation, so they fit
    // straight after 本机 in sleep_problem. Mains and battery are kept apart because Windows stores
    // separate times for them.
    case Text::sleeps_plugged_in: return "接通电源时 {1} 后睡眠";
    case Text::sleeps_on_battery: return "使用电池时 {1} 后睡眠";
    case Text::hibernates_plugged_in: return "接通电源时 {1} 后休眠";
    case Text::hibernates_on_battery: return "使用电池时 {1} 后休眠";
    case Text::sleep_problem: return "本机{1}：睡眠期间节点停止运行";
    case Text::sleep_fix:
      // For powercfg a timeout of 0 means never; -ac is mains power and -dc the battery. Both
      // standby and hibernate are named, since the node stops in either.
      return "把睡眠和休眠设为“从不”：设置 > 系统 > 电源和电池（或 电源和睡眠）> 睡眠；或在命令提示符中运行：powercfg /change standby-timeout-ac 0 和 powercfg /change hibernate-timeout-ac 0（电池用 -dc）。";
    case Text::sleep_never: return "当前的电源计划从不让本机睡眠或休眠";
    case Text::restart_none: return "没有待完成的重启";
    case Text::restart_by_update: return "Windows 更新";
    case Text::restart_by_servicing: return "已安装的更新或功能";
    case Text::restart_pending: return "有待完成的重启（{1}）：Windows 可能很快重启";
    case Text::restart_fix:
      // Programs that start with the user's session don't run after a restart until somebody signs
      // in. The setting named here lets Windows complete the sign-in itself after an update.
      return "请在方便时重启本机。为了让 Docker Desktop、Pi Network 应用和本 Agent 在更新重启后自行重新启动，请打开 设置 > 账户 > 登录选项 >“更新后使用我的登录信息自动完成设置”。";
    case Text::docker_answers: return "Docker 引擎对本用户有响应";
    case Text::docker_refuses_not_member: return "Docker 引擎拒绝本用户：本用户不在 docker-users 组中";
    case Text::docker_users_fix:
      // Windows reads group membership at sign-in, so the new membership has no effect until the
      // user signs out and in again. Without that last step the engine would go on refusing.
      return "请管理员把你加入 docker-users 组（计算机管理 > 本地用户和组 > 组 > docker-users > 添加，或在以管理员身份运行的命令提示符中运行：net localgroup docker-users \"%USERNAME%\" /add），然后注销 Windows 再重新登录。";
    // For a refusal not put down to the docker-users group. It has its own fix, because joining
    // the group would not help.
    case Text::docker_refuses: return "Docker 引擎拒绝本用户";
    case Text::docker_refuses_fix: return "退出 Docker Desktop 再重新启动；如果无效，请注销 Windows 再重新登录。";
    case Text::docker_not_installed: return "未安装 Docker Desktop";
    case Text::docker_not_installed_fix:
      return "从 docker.com 安装 Docker Desktop（使用 WSL 2 后端），启动一次并接受其条款；Pi Network 应用在其中运行节点。";
    case Text::docker_not_member: return "本用户不在 docker-users 组中：Docker 引擎会拒绝本用户";
    // An engine that isn't running can neither admit nor refuse anybody, so this reports that
    // access could not be tried, not that it is denied.
    case Text::docker_not_running: return "Docker 引擎未运行，因此无法试出它是否允许本用户访问";
    case Text::docker_not_running_fix: return "请启动 Docker Desktop。";
    // Docker Desktop's engine answering is proof enough here, so this text does not speak of WSL's
    // own state.
    case Text::wsl_docker_answers: return "Docker 引擎有响应，因此 WSL 没有妨碍它";
    case Text::wsl_works: return "WSL 工作正常（wsl --status 以 0 结束）";
    // With virtualization off, installing or updating WSL would not be enough. This text and the
    // next therefore go with virtualization_fix, and the plain wsl_missing and wsl_fails have
    // fixes of their own.
    case Text::wsl_missing_no_virtualization: return "未安装 WSL，且本机固件中的虚拟化已关闭：WSL 2 和 Docker Desktop 需要它";
    case Text::wsl_fails_no_virtualization: return "WSL 无法启动，且本机固件中的虚拟化已关闭：WSL 2 和 Docker Desktop 需要它";
    case Text::virtualization_fix:
      return "重启进入本机的固件设置（UEFI 或 BIOS；设置 > 系统 > 恢复 > 高级启动），打开虚拟化（Intel VT-x，或 AMD-V / SVM）。";
    case Text::wsl_missing: return "未安装 WSL：Docker Desktop 的 WSL 2 后端需要它";
    case Text::wsl_missing_fix: return "在以管理员身份运行的 PowerShell 中运行：wsl --install，然后重启本机。";
    case Text::wsl_fails: return "WSL 无法启动（wsl --status：{1}）";
    case Text::wsl_fails_fix:
      // wsl --shutdown stops the running WSL machine, so that the next start uses what the update
      // brought.
      return "在以管理员身份运行的 PowerShell 中运行：wsl --update，然后 wsl --shutdown。如果仍然失败，请在“启用或关闭 Windows 功能”中打开“虚拟机平台”和“适用于 Linux 的 Windows 子系统”，然后重启。";
    case Text::reason_no_answer: return "{1} 在 {2} 秒内没有回答";
    case Text::reason_no_memory: return "内存不足，无法读取 TCP 表";
    case Text::reason_off_unconfirmed: return "它说自己已关闭，但注册表中的设置并未证实";
    case Text::reason_products_late: return "Windows 安全中心未及时给出产品列表";
    case Text::reason_key_missing: return "{1} 不存在";
    case Text::reason_stays_busy: return "{1} 一直忙碌";
    case Text::reason_wsl_timeout: return "wsl --status 在 {1} 秒内没有结束";

    // {1} is the version on offer and {2} the one running. Swapped, the text would still look
    // right but announce a step back.
    case Text::update_available: return "有可用更新：版本 {1}（当前 {2}）";
    case Text::update_current: return "已是最新版本 {1}";
    case Text::update_refused: return "更新被拒绝：{1}";
    case Text::update_check_failed: return "更新检查失败：{1}";
    case Text::update_failed: return "更新失败：{1}";
    case Text::update_cannot_fetch: return "无法获取 {1}：{2}";
    case Text::update_http_status: return "{1} 返回 HTTP {2}";
    // Means that this build carries no release key at all; release_key_invalid below is for a key
    // that is there but can't be used.
    case Text::update_turned_off: return "本版本未启用更新（没有发布公钥）";
    case Text::update_url_not_https: return "更新地址 {1} 不是 https";
    case Text::update_not_signed_because: return "更新清单没有签名：{1}";
    case Text::manifest_too_large: return "更新清单超过 64 KiB";
    case Text::release_key_invalid: return "本版本的发布公钥无效";
    case Text::manifest_not_signed: return "更新清单没有签名";
    case Text::manifest_bad_signature: return "更新清单签名验证失败";
    case Text::manifest_unreadable: return "更新清单无法读取";
    // version, platform, msi, url, sha256 and size stay as they are because they are the
    // manifest's field names.
    case Text::manifest_incomplete: return "更新清单缺少 version、platform 或 msi 的 url、sha256、size";
    case Text::manifest_platform: return "更新清单适用于 {1}，而非 {2}";
    case Text::manifest_version: return "更新清单的版本 {1} 格式无效";
    // SHA-256 yields 256 bits, and a hexadecimal digit holds 4, hence 64 digits.
    case Text::manifest_sha256: return "更新清单的 sha256 不是 64 位十六进制";
    case Text::manifest_msi_size: return "安装包大小 {1} 不在 1 字节到 64 MiB 之间";
    case Text::manifest_msi_not_https: return "安装包地址不是 https";
    // An old manifest keeps its valid signature, so the signature alone would not stop a return to
    // an older version. {1} is the offered version, {2} the running one.
    case Text::manifest_older: return "更新清单提供的 {1} 比正在运行的 {2} 旧";
    // {1} is what arrived and {2} what the manifest promised.
    case Text::download_size: return "下载的安装包有 {1} 字节，清单写的是 {2}";
    case Text::download_hash: return "下载的安装包的 SHA-256 与清单不符";
    case Text::msi_download_failed: return "无法下载安装包：{1}";
    case Text::msi_save_failed: return "无法保存安装包：{1}";
    case Text::msi_signature_invalid: return "安装包的 Authenticode 签名无效（WinVerifyTrust {1}）";
    // A valid signature shows only that somebody signed the package, so the signer is a separate
    // question: {1} is the one found, {2} the one expected.
    case Text::msi_other_signer: return "安装包的签名者是 {1}，而非 {2}";
    case Text::update_no_local_app_data: return "LOCALAPPDATA 未设置";
    case Text::update_cannot_make: return "无法创建 {1}：{2}";
    case Text::update_launcher_did_not_end: return "正在运行的后台启动器未能退出";
    case Text::update_copy_failed: return "无法在 {1} 启动启动器的副本：{2}";
    // Windows won't overwrite the file of a running program, so a copy, {1}, does the installing.
    // At this point the result is still open, and the text must not sound like success.
    case Text::update_handed_over: return "正在由 {1} 安装：结果随后显示，并写入 agent.log";
    case Text::installed: return "已安装版本 {1}";
    case Text::installed_restart: return "已安装版本 {1}，重启 Windows 后完成";
    case Text::install_cancelled: return "版本 {1} 的安装已取消（代码 {2}）";
    // 1618 is Windows Installer's code for another installation in progress. It can be typed in
    // because this text serves that one case, while the texts around it take their code as {2}.
    case Text::install_busy: return "另一个安装正在进行，请稍后再试（代码 1618）";
    case Text::install_failed: return "版本 {1} 安装失败（msiexec 代码 {2}）";

    // count is not a text. Naming it here, with no default label, lets the compiler warn when a
    // new key has no Chinese text.
    case Text::count: break;
  }
  // Reached for count and for a value outside the enumeration. The result is an empty view whose
  // data() is null, so use its size and don't treat it as a C string.
  return {};
}

}  // namespace tallowmere::launcher
