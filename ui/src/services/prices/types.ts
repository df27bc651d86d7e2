// The form of a price-list row, which the rows and the lookups both use.
export type PriceCategory = 'Photography' | 'Aerial & Video' | 'Virtual/3D' | 'Add-ons';
export type PriceFilter = 'All' | 'Common' | PriceCategory;
export type PriceTier = { label: string; price: string };
export type PriceRow = {
  category: PriceCategory;
  subCategory: string;
  name: string;
  details?: string;
  isCommon?: boolean;
  price?: string;
  tiers?: PriceTier[];
};
