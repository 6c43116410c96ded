#!/usr/bin/env python3
"""Draws lifecycle-error.png: the system clock's error after each boot, one
panel per scenario, for the four ways of keeping the time. Filled markers are
the boots that count for the goal, hollow ones those that do not; the keeper's
error while up is the thin line.

  lifecycle_plot.py RESULTS.json OUT.png"""

import json
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.lines import Line2D  # noqa: E402

MODES = [("keeper", "(a) clockdrift-keeper", "tab:green", "o"),
         ("naive", "(b) hwclock alone", "tab:orange", "s"),
         ("none", "(c) nothing", "tab:gray", "x"),
         ("hwclock", "(d) hwclock with its drift file", "tab:blue", "^")]
# Errors beyond this (a clock left at 1970 or 2000) are drawn at the edge.
LIMIT = 1e4


def clip(value):
    return max(-LIMIT, min(LIMIT, value))


def draw_mode(ax, run, label, colour, marker, small):
    days = [b[0] for b in run["boots"]]
    errors = [clip(b[2]) for b in run["boots"]]
    ax.plot(days, errors, linewidth=0.8, color=colour, alpha=0.7, label=label)
    size = 2 if small else 3.5
    goal = [(d, e) for d, e, b in zip(days, errors, run["boots"]) if b[3] is not None]
    other = [(d, e) for d, e, b in zip(days, errors, run["boots"]) if b[3] is None]
    if goal:
        ax.plot(*zip(*goal), linestyle="none", marker=marker, markersize=size, color=colour)
    if other:
        ax.plot(*zip(*other), linestyle="none", marker=marker, markersize=size, markerfacecolor="none",
                markeredgecolor=colour, markeredgewidth=0.6)


def panel(ax, results, name):
    runs = {r["mode"]: r for r in results["runs"] if r["scenario"] == name}
    boot_goal, up_goal = results["boot_goal"], results["up_goal"]
    ax.axhspan(-boot_goal, boot_goal, color="tab:green", alpha=0.10, linewidth=0)
    ax.axhspan(-up_goal, up_goal, color="tab:green", alpha=0.18, linewidth=0)
    small = len(runs["keeper"]["boots"]) > 100
    for mode, label, colour, marker in reversed(MODES):
        draw_mode(ax, runs[mode], label, colour, marker, small)
    samples = runs["keeper"]["samples"]
    if name in results["uptime"] and samples:
        ax.plot([s[0] for s in samples], [clip(s[1]) for s in samples], linewidth=0.6, color="darkgreen",
                label="(a) while up")
    keeper = runs["keeper"]
    at_goal = max((abs(b[2]) for b in keeper["boots"] if b[3] is not None), default=0.0)
    up = max((abs(s[1]) for s in samples if s[2] is not None), default=0.0)
    verdict = "goal met" if keeper["goal_met"] else "GOAL MISSED"
    ax.set_title(f"{name}: (a) worst {at_goal:.2g} s at goal boots, {up:.2g} s up; {verdict}", fontsize=7.5,
                 color="black" if keeper["goal_met"] else "firebrick")
    ax.set_yscale("symlog", linthresh=boot_goal)
    ax.set_ylim(-LIMIT * 1.5, LIMIT * 1.5)
    ax.set_yticks([-1e4, -100, -1, 0, 1, 100, 1e4])
    ax.set_yticklabels(["≤-1e4", "-100", "-1", "0", "1", "100", "≥1e4"])
    ax.set_xlabel("day", fontsize=7)
    ax.set_ylabel("system − true (s)", fontsize=7)
    ax.tick_params(labelsize=7)
    ax.grid(axis="y", linewidth=0.3)


def main():
    with open(sys.argv[1]) as f:
        results = json.load(f)
    names = results["scenarios"]
    cols = 3
    rows = (len(names) + cols - 1) // cols
    header = 1.0  # inches for the title and the legend
    height = 2.5 * rows + header
    fig, axes = plt.subplots(rows, cols, figsize=(5.2 * cols, height), squeeze=False)
    for i, name in enumerate(names):
        panel(axes[i // cols][i % cols], results, name)
    for j in range(len(names), rows * cols):
        axes[j // cols][j % cols].axis("off")
    legend = [Line2D([], [], color=c, marker=m, label=label) for _mode, label, c, m in MODES]
    legend += [Line2D([], [], color="darkgreen", linewidth=0.6, label="(a) while up (uptime scenarios)"),
               Line2D([], [], color="black", marker="o", linestyle="none", label="boot that counts for the goal"),
               Line2D([], [], color="black", marker="o", markerfacecolor="none", linestyle="none",
                      label="boot that does not count")]
    fig.legend(handles=legend, loc="upper center", ncol=7, fontsize=8, bbox_to_anchor=(0.5, 1 - 0.35 / height))
    fig.suptitle(f"System clock error after each boot. Bands: ±{results['boot_goal']:g} s (the goal after "
                 f"boots without the master), ±{results['up_goal']:g} s (with the master). Linear within "
                 f"±{results['boot_goal']:g} s, logarithmic beyond; errors beyond {LIMIT:.0f} s "
                 "(a clock left at 1970 or 2000) at the edge.", fontsize=10, y=1 - 0.08 / height)
    fig.tight_layout(rect=(0, 0, 1, 1 - header / height))
    fig.savefig(sys.argv[2], dpi=80)
    plt.close(fig)


if __name__ == "__main__":
    main()
