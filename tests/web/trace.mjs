// The page's thread in a browser trace (DevTools' Tracing domain): every task the renderer's main
// thread ran while the trace was recorded, with its wall-clock duration, its thread time (the
// processor time the thread had, which other processes do not stretch) and what took most of it.
export const TRACE_CATEGORIES = ['toplevel', 'devtools.timeline', 'disabled-by-default-devtools.timeline'];

const TASK_NAMES = new Set(['ThreadControllerImpl::RunTask', 'RunTask']);

export function pageTasks(events) {
    // The renderers' main threads; the page's is the one that ran the most tasks.
    const mains = new Set(events.filter((e) => e.ph === 'M' && e.name === 'thread_name' &&
        e.args?.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`));
    const byThread = new Map();
    for (const e of events) {
        const key = `${e.pid}:${e.tid}`;
        if (!mains.has(key) || e.ph !== 'X') continue;
        if (!byThread.has(key)) byThread.set(key, []);
        byThread.get(key).push(e);
    }
    let thread = [];
    for (const list of byThread.values()) {
        if (list.filter((e) => TASK_NAMES.has(e.name)).length > thread.filter((e) => TASK_NAMES.has(e.name)).length)
            thread = list;
    }
    thread.sort((a, b) => a.ts - b.ts);
    const tasks = [];
    for (const e of thread) {
        if (!TASK_NAMES.has(e.name)) continue;
        // Nested tasks (a task run inside another) belong to the outer one.
        const last = tasks.at(-1);
        if (last && e.ts < last.ts + last.dur) continue;
        tasks.push(e);
    }
    // What took the time inside a task: the events directly within it, by name.
    const inside = (task) => {
        const parts = new Map();
        let end = -Infinity;
        for (const e of thread) {
            if (e === task || e.ts < task.ts || e.ts >= task.ts + task.dur || TASK_NAMES.has(e.name)) continue;
            if (e.ts < end) continue;  // within an event already counted
            end = e.ts + (e.dur || 0);
            parts.set(e.name, (parts.get(e.name) || 0) + (e.dur || 0) / 1000);
        }
        return [...parts].sort((a, b) => b[1] - a[1]).slice(0, 4).map(([name, ms]) => `${name} ${ms.toFixed(1)}`);
    };
    const start = tasks.length ? tasks[0].ts : 0;
    return {
        tasks: tasks.map((t) => ({at: (t.ts - start) / 1000, ms: t.dur / 1000,
            threadMs: t.tdur !== undefined ? t.tdur / 1000 : null})),
        longest: [...tasks].sort((a, b) => b.dur - a.dur).slice(0, 5).map((t) => ({ms: t.dur / 1000,
            threadMs: t.tdur !== undefined ? t.tdur / 1000 : null, parts: inside(t)})),
    };
}
