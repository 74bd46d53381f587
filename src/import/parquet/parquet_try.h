// Early-return helpers for Result values inside the Parquet reader.
#pragma once

#define PQ_CONCAT_INNER(a, b) a##b
#define PQ_CONCAT(a, b) PQ_CONCAT_INNER(a, b)

// PQ_TRY(auto x, expr): evaluates expr (a Result); returns its error, else binds x.
#define PQ_TRY(decl, expr)                                                  \
  auto PQ_CONCAT(pq_try_, __LINE__) = (expr);                               \
  if (!PQ_CONCAT(pq_try_, __LINE__)) return ::varnoke::fail(std::move(PQ_CONCAT(pq_try_, __LINE__).error())); \
  decl = std::move(*PQ_CONCAT(pq_try_, __LINE__))

// PQ_CHECK(status_expr): returns the error of a Status.
#define PQ_CHECK(expr)                                                      \
  do {                                                                      \
    auto pq_check_ = (expr);                                                \
    if (!pq_check_) return ::varnoke::fail(std::move(pq_check_.error()));   \
  } while (0)
