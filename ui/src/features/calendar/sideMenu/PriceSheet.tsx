// The company's price sheet: search, category chips, rows grouped by sub-category.
import { useMemo, useState } from 'react';
import { Search, X } from 'lucide-react';
import {
  filterPriceRows,
  groupBySubCategory,
  PRICE_FILTERS,
  PRICE_LIST_IS_PLACEHOLDER,
  PRICE_ROWS,
  type PriceFilter,
} from '../../../services/prices';
import { usePresence, useSheetDrag } from './presence';
import { Backdrop } from '../../../shared/Backdrop';

export function PriceSheet({ open, isMobile, onClose }: { open: boolean; isMobile: boolean; onClose(): void }) {
  const { mounted, visible } = usePresence(open);
  const [query, setQuery] = useState('');
  const [filter, setFilter] = useState<PriceFilter>('All');
  const drag = useSheetDrag(80, onClose);
  const groups = useMemo(() => groupBySubCategory(filterPriceRows(PRICE_ROWS, filter, query)), [filter, query]);
  if (!mounted) return null;
  return (
    <Backdrop
      className={`calendar-modal-overlay sm-window-overlay ${visible ? 'visible' : ''} ${isMobile ? 'sheet' : ''}`}
      press="mousedown"
      self
      onOutside={onClose}
    >
      <div className="sm-window price-sheet" role="dialog" aria-label="Price Sheet" style={isMobile ? drag.style : undefined}>
        <div className="sm-window-head" {...(isMobile ? drag.handlers : {})}>
          {isMobile && <span className="sm-grabber" />}
          <h2>Price Sheet</h2>
          <button className="sm-close" title="Close" aria-label="Close" onClick={onClose}>
            <X size={18} />
          </button>
        </div>
        <div className="sm-price-tools">
          <div className="sm-price-search">
            <Search size={14} aria-hidden />
            <input placeholder="Search services, prices, sqft..." value={query} onChange={(e) => setQuery(e.target.value)} />
            {query && (
              <button className="cal-icon-btn" title="Clear search" aria-label="Clear search" onClick={() => setQuery('')}>
                <X size={14} />
              </button>
            )}
          </div>
          <div className="sm-chips" role="group" aria-label="Categories">
            {PRICE_FILTERS.map((f) => (
              <button key={f} className={`sm-chip ${f === filter ? 'active' : ''}`} aria-pressed={f === filter} onClick={() => setFilter(f)}>
                {f}
              </button>
            ))}
          </div>
          {PRICE_LIST_IS_PLACEHOLDER && <div className="sm-placeholder-note">Sample prices: the company's price list is not installed.</div>}
        </div>
        <div className="sm-window-body" id="price-sheet-rows">
          {groups.length === 0 && <div className="cal-muted sm-empty">No matching services found.</div>}
          {groups.map((g) => (
            <section key={g.subCategory} className="sm-price-group">
              <h3>{g.subCategory.toUpperCase()}</h3>
              {g.rows.map((r) => (
                <div key={r.name} className="sm-price-row" data-name={r.name}>
                  <div className="sm-price-main">
                    <span className="sm-price-name">{r.name}</span>
                    {r.price && <span className="sm-price">{r.price}</span>}
                  </div>
                  {r.details && <em className="sm-price-details">{r.details}</em>}
                  {r.tiers && r.tiers.length > 0 && (
                    <div className="sm-tiers">
                      {r.tiers.map((t) => (
                        <div key={t.label} className="sm-tier">
                          <span className="sm-tier-label">{t.label}</span>
                          <span className="sm-price">{t.price}</span>
                        </div>
                      ))}
                    </div>
                  )}
                </div>
              ))}
            </section>
          ))}
        </div>
      </div>
    </Backdrop>
  );
}
