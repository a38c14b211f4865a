// FakeChart: the chart kit as the chart tests see it. It keeps candles, overlays and
// indicators the way the kit does (the same replace, append and ignore rules, group
// removal that calls each overlay's onRemoved), records every call, and lets a test
// act as the user: finish an interactive drawing, drag one, or make the kit refuse
// an overlay (by returning null or by throwing). Tests replace the kit with
// `vi.mock("klinecharts", () => import("./fakeChart"))`.

import type { KLineData, OverlayCreate, PaneOptions } from "klinecharts";

export interface FakeOverlay {
  id: string;
  name: string;
  groupId: string;
  lock: boolean;
  points: Array<{ timestamp?: number; dataIndex?: number; value?: number }>;
  extendData?: unknown;
  styles?: unknown;
  create: OverlayCreate;
  drawing: boolean;
}

export interface FakeIndicator {
  name: string;
  paneId: string;
}

let nextOverlay = 1;
let nextPane = 1;

export class FakeChart {
  static all: FakeChart[] = [];
  /** Overlay names the kit refuses: "null" answers null, "throw" throws. */
  static refuse = new Map<string, "null" | "throw">();
  static overlayTemplates: string[] = [];
  /** The registered overlay templates by name, to draw their figures in tests. */
  static templates = new Map<string, unknown>();

  readonly calls: string[] = [];
  data: KLineData[] = [];
  readonly overlays = new Map<string, FakeOverlay>();
  readonly indicators: FakeIndicator[] = [];
  styles: unknown[] = [];
  yAxisType = "normal";
  disposed = false;

  constructor(readonly container: HTMLElement) {
    FakeChart.all.push(this);
  }

  static latest(): FakeChart {
    const chart = FakeChart.all.at(-1);
    if (!chart) throw new Error("no chart was created");
    return chart;
  }

  static reset(): void {
    FakeChart.all = [];
    FakeChart.refuse.clear();
  }

  private touch(call: string): void {
    if (this.disposed) throw new Error(`${call} on a disposed chart`);
    this.calls.push(call);
  }

  setStyles(styles: unknown & { yAxis?: { type?: string } }): void {
    this.touch("setStyles");
    this.styles.push(styles);
    if (styles.yAxis?.type) this.yAxisType = styles.yAxis.type;
  }
  setTimezone(_zone: string): void {
    this.touch("setTimezone");
  }
  /** Every pane option set, in order. */
  readonly paneOptions: PaneOptions[] = [];
  setPaneOptions(options: PaneOptions): void {
    this.touch("setPaneOptions");
    this.paneOptions.push(options);
  }
  setCustomApi(_api: unknown): void {
    this.touch("setCustomApi");
  }
  resize(): void {
    this.touch("resize");
  }
  clearData(): void {
    this.touch("clearData");
    this.data = [];
  }
  getDataList(): KLineData[] {
    return this.data;
  }
  applyNewData(list: KLineData[]): void {
    this.touch("applyNewData");
    this.data = [...list];
  }
  updateData(candle: KLineData): void {
    this.touch("updateData");
    const last = this.data.at(-1);
    if (last && candle.timestamp < last.timestamp) return;
    if (last && candle.timestamp === last.timestamp) this.data[this.data.length - 1] = candle;
    else this.data.push(candle);
  }

  createOverlay(value: OverlayCreate): string | null {
    this.touch("createOverlay");
    const refusal = FakeChart.refuse.get(value.name);
    if (refusal === "throw") throw new Error(`cannot draw ${value.name}`);
    if (refusal === "null") return null;
    const id = value.id ?? `overlay_${nextOverlay++}`;
    const points = value.points ? value.points.map((point) => ({ ...point })) : [];
    this.overlays.set(id, {
      id,
      name: value.name,
      groupId: value.groupId ?? "",
      lock: value.lock ?? false,
      points,
      extendData: value.extendData,
      styles: value.styles,
      create: value,
      drawing: points.length === 0,
    });
    return id;
  }
  getOverlayById(id: string): FakeOverlay | null {
    return this.overlays.get(id) ?? null;
  }
  removeOverlay(remove?: string | { id?: string; groupId?: string; name?: string }): void {
    this.touch("removeOverlay");
    const match = (overlay: FakeOverlay) =>
      remove === undefined ||
      (typeof remove === "string"
        ? overlay.id === remove
        : (remove.id === undefined || overlay.id === remove.id) &&
          (remove.groupId === undefined || overlay.groupId === remove.groupId) &&
          (remove.name === undefined || overlay.name === remove.name));
    for (const overlay of [...this.overlays.values()].filter(match)) {
      this.overlays.delete(overlay.id);
      overlay.create.onRemoved?.({ overlay: this.asKitOverlay(overlay) } as never);
    }
  }

  createIndicator(name: string, isStack?: boolean, options?: PaneOptions): string | null {
    this.touch(`createIndicator ${name}`);
    const paneId = isStack && options?.id ? options.id : `pane_${nextPane++}`;
    this.indicators.push({ name, paneId });
    return paneId;
  }
  removeIndicator(paneId: string, name?: string): void {
    this.touch(`removeIndicator ${paneId}${name ? ` ${name}` : ""}`);
    for (let i = this.indicators.length - 1; i >= 0; i--) {
      const indicator = this.indicators[i];
      if (indicator.paneId === paneId && (name === undefined || indicator.name === name)) this.indicators.splice(i, 1);
    }
  }
  getIndicatorByPaneId(paneId?: string, name?: string): unknown {
    return this.indicators.find((i) => i.paneId === paneId && i.name === name) ?? null;
  }

  /** The user finishes an interactive drawing at these points. */
  finishDrawing(id: string, points: FakeOverlay["points"]): void {
    const overlay = this.overlays.get(id);
    if (!overlay || !overlay.drawing) throw new Error(`no drawing ${id} in progress`);
    overlay.points = points.map((point) => ({ ...point }));
    overlay.drawing = false;
    overlay.create.onDrawEnd?.({ overlay: this.asKitOverlay(overlay) } as never);
  }
  /** The user drags a finished drawing to these points. */
  drag(id: string, points: FakeOverlay["points"]): void {
    const overlay = this.overlays.get(id);
    if (!overlay || overlay.lock) throw new Error(`overlay ${id} cannot be moved`);
    overlay.points = points.map((point) => ({ ...point }));
    overlay.create.onPressedMoveEnd?.({ overlay: this.asKitOverlay(overlay) } as never);
  }
  /** The overlays of a group, in order of creation. */
  group(groupId: string): FakeOverlay[] {
    return [...this.overlays.values()].filter((overlay) => overlay.groupId === groupId);
  }

  private asKitOverlay(overlay: FakeOverlay) {
    return {
      id: overlay.id,
      name: overlay.name,
      groupId: overlay.groupId,
      points: overlay.points,
      extendData: overlay.extendData,
      styles: overlay.styles,
    };
  }
}

const charts = new Map<HTMLElement, FakeChart>();

export function init(container: HTMLElement): FakeChart {
  const chart = new FakeChart(container);
  charts.set(container, chart);
  return chart;
}

export function dispose(container: HTMLElement): void {
  const chart = charts.get(container);
  if (!chart) return;
  chart.disposed = true;
  charts.delete(container);
}

export function registerOverlay(template: { name: string }): void {
  FakeChart.overlayTemplates.push(template.name);
  FakeChart.templates.set(template.name, template);
}
