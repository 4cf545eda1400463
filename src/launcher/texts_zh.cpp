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

std::string_view chinese_text(Text key) {
  switch (key) {
    case Text::product_line: return "Tallowmere Agent — {1}";
    case Text::starting: return "正在启动 Agent";
    case Text::waiting_choose_new_code: return "等待绑定：请选择“{1}”";
    case Text::waiting_with_code: return "等待绑定：绑定码 {1}";
    case Text::forgotten_with_code: return "服务端已不认识本机：请用绑定码 {1} 重新绑定";
    case Text::valid_until_suffix: return "，有效期至 {1}";
    case Text::bound: return "已绑定到 Pi 账户；等待第一次心跳";
    case Text::healthy: return "正常：节点在线，Docker 运行中，{1}";
    case Text::attention: return "节点需要处理：{1}";
    case Text::list_separator: return "；";
    case Text::unreachable: return "无法连接服务端";
    case Text::unreachable_since: return "自 {1} 起无法连接服务端";
    case Text::restarting: return "将于 {1} 重启 Agent（{2}）";
    case Text::reason_with_error: return "{1}：{2}";
    case Text::error_suffix: return "：{1}";
    case Text::paused: return "控制台窗口中的 Agent 运行期间暂停";
    case Text::ports_listening: return "{1}/{2} 个端口在监听";

    case Text::docker_down: return "Docker 未运行";
    case Text::node_down: return "节点未运行";
    case Text::ports_not_listening: return "{2} 个端口中有 {1} 个未在监听";
    case Text::ledgers_behind: return "节点落后 {1} 个账本";
    case Text::ports_named_not_listening: return "端口 {1} 未在监听";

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
    case Text::claim_code_expired_line: return "绑定码：已过期";
    case Text::claim_page_line: return "绑定页面：{1}";
    case Text::code_expires_expired: return "绑定码到期：{1}（已过期）";
    case Text::code_expires_in: return "绑定码到期：{1}（还有 {2}）";
    case Text::seconds: return "{1} 秒";
    case Text::minutes: return "{1} 分钟";
    case Text::hours: return "{1} 小时";
    case Text::days: return "{1} 天";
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

    case Text::expired: return "已过期";
    case Text::valid_until: return "有效期至 {1}";
    case Text::time_left: return "剩余 {1}";

    case Text::claim_window_title: return "Tallowmere Agent — 绑定本机";
    case Text::claim_heading: return "用你的 Pi 账户绑定本机";
    case Text::claim_not_taken_yet: return "绑定码尚未被使用：请在页面上输入这个新的绑定码";
    case Text::claim_forgotten: return "服务端已不认识本机：请用这个绑定码绑定";
    case Text::claim_scan: return "用手机扫码，或打开页面：";
    case Text::claim_not_web: return "此地址不是网页，不从这里打开。";
    case Text::claim_too_long: return "此地址太长，放不进二维码：请用下面的按钮打开页面。";
    case Text::claim_expired_choose: return "绑定码已过期：请在图标菜单中选择“{1}”";
    case Text::open_claim_page_button: return "打开绑定页面";
    case Text::copy_code_button: return "复制绑定码";

    case Text::menu_code_expired: return "绑定码已过期";
    case Text::menu_claim_this_pc: return "绑定本机（绑定码 {1}）…";
    case Text::menu_copy_code: return "复制绑定码";
    case Text::menu_check_now: return "我已输入绑定码——立即检查";
    case Text::menu_new_code: return "获取新的绑定码";
    case Text::menu_open_log_folder: return "打开日志文件夹";
    case Text::menu_save_diagnostics: return "保存诊断报告…";
    case Text::menu_quit: return "退出";
    case Text::menu_install_update: return "安装更新 {1}…";
    case Text::menu_check_updates: return "检查更新";

    case Text::now_claimed: return "本机已绑定";
    case Text::balloon_claim: return "绑定本机：绑定码 {1}";
    case Text::balloon_forgotten: return "服务端已不认识本机：请用绑定码 {1} 重新绑定";
    case Text::balloon_click_to_open: return "——点击打开页面";
    case Text::balloon_cannot_open: return "——其页面地址不能从这里打开";
    case Text::balloon_update_available: return "有新版本 {1}：请在菜单中选择“{2}”";
    case Text::balloon_up_to_date: return "版本 {1} 已是最新版本";
    case Text::balloon_update_check_failed: return "无法检查更新：{1}";
    case Text::balloon_update_refused: return "提供的更新已被拒绝：{1}";
    case Text::balloon_update_failed: return "更新 {1} 未安装：{2}";
    case Text::update_ended_with: return "更新程序以退出状态 {1} 结束（详见 agent.log）";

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
    case Text::last_state_written: return "它最后的状态（写于 {1}）：";
    case Text::state_stale: return "启动器的状态已过时：最后写于 {1}。";
    case Text::launcher_not_asked: return "无法询问 Tallowmere Agent 启动器：{1}";
    case Text::no_answer: return "启动器在 {1} 秒内没有回答；它现在的状态：";
    case Text::diagnostics_written: return "诊断报告已写入 {1}";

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
             "    \t下载、检查并安装新版本（需管理员确认一次）；安装好时退出状态为 0\n";
    case Text::help_test_variables:
      return "仅供测试的环境变量：\n"
             "  TALLOWMERE_LAUNCHER_LOG_LIMIT\n"
             "    \t日志轮转大小（字节）\n"
             "  TALLOWMERE_LAUNCHER_BACKOFF\n"
             "    \t首次重启前的等待（如 2s）\n"
             "  TALLOWMERE_LAUNCHER_INTERVAL\n"
             "    \tAgent 的心跳间隔（-interval，至少 15s）\n";
    case Text::flag_log_dir: return "日志文件夹";
    case Text::flag_status: return "打印运行中的启动器的状态后退出";
    case Text::flag_json: return "与 --status 或 --checks 同用：以 JSON 输出";
    case Text::flag_diagnostics: return "把诊断报告写入其后的 FILE（默认写到桌面）";
    case Text::flag_check_claim: return "询问运行中的启动器本机现在是否已绑定";
    case Text::flag_new_claim_code: return "向运行中的启动器请求新的绑定码";
    case Text::flag_checks: return "运行节点检查，打印结果后退出";
    case Text::flag_check_update: return "说明是否有新版本后退出";
    case Text::flag_update: return "安装提供的新版本后退出";
    case Text::flag_no_tray: return "不显示通知区域图标";
    case Text::flag_usage_heading: return "{1} 的用法：";
    case Text::flag_default: return "（默认 {1}）";
    case Text::usage_modes_exclusive: return "-status、-diagnostics、-check-claim、-new-claim-code、-checks、-check-update 和 -update 只能用其一";
    case Text::usage_json_needs_status: return "-json 须与 -status 或 -checks 同用";
    case Text::usage_empty_file_name: return "-diagnostics：文件名不能为空";
    case Text::usage_unexpected_argument: return "多余的参数：{1}";
    case Text::usage_empty_log_dir: return "-log-dir 不能为空";
    case Text::usage_invalid_value: return "{1}：无效的值 {2}";

    case Text::fail_name_unresolved: return "无法解析服务端域名：本机是否联网？是否需要代理？";
    case Text::fail_unreachable: return "无法连接服务端：本机是否联网？是否需要代理？";
    case Text::fail_tls: return "无法与服务端建立安全连接：请检查本机时钟";
    case Text::fail_timeout: return "服务端未及时回答；稍后重试";
    case Text::fail_token_rejected: return "本机需要重新注册：请选择“{1}”";
    case Text::fail_conflict: return "本机已注册过：请在 Portal 后台解绑";
    case Text::fail_other: return "Agent 报告了错误：请查看详情";
    case Text::fail_ended_at_once: return "Agent 启动后立即退出：请查看 agent.log 的最后一行";

    case Text::count: break;
  }
  return {};
}

}  // namespace tallowmere::launcher
