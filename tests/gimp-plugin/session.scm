; What the GIMP session does with each case; the checker's `prepare` writes
; the calls (cases.scm) that follow this file on GIMP's standard input. Every
; picture is opened through gimp-file-load, so GIMP picks the loader by name
; and content as it does for File > Open. Results go to OUT/CASE/: manifest.txt
; and PNGs, which the checker compares with the decoder and trnconv.

(define (write-words port . words)
  (for-each (lambda (word) (display word port) (display " " port)) words)
  (newline port))

(define (save-png image drawable file)
  (file-png-save2 RUN-NONINTERACTIVE image drawable file file 0 9 0 0 0 0 0 0 0))

; manifest.txt: "image TYPE WIDTH HEIGHT LAYERS", "colours BYTES R G B R G B ...",
; then a line for each layer from the base up: "layer OPACITY X Y WIDTH HEIGHT
; ALPHA MASK VISIBLE MODE NAME", the name last as it may hold spaces.
(define (write-manifest image port)
  (let* ((layers (vector->list (cadr (gimp-image-get-layers image))))
         (colormap (gimp-image-get-colormap image)))
    (write-words port "image" (car (gimp-image-base-type image)) (car (gimp-image-width image))
                 (car (gimp-image-height image)) (length layers))
    (display "colours " port)
    (display (car colormap) port)
    (for-each (lambda (byte) (display " " port) (display byte port)) (vector->list (cadr colormap)))
    (newline port)
    (for-each
     (lambda (layer)
       (let ((offsets (gimp-drawable-offsets layer)))
         (write-words port "layer" (car (gimp-layer-get-opacity layer))
                      (car offsets) (cadr offsets) (car (gimp-drawable-width layer))
                      (car (gimp-drawable-height layer)) (car (gimp-drawable-has-alpha layer))
                      (if (= (car (gimp-layer-get-mask layer)) -1) 0 1) (car (gimp-item-get-visible layer))
                      (car (gimp-layer-get-mode layer)) (car (gimp-item-get-name layer)))))
     (reverse layers))))

; OUT/sheet.png: every drawable of every case in one image, so that the
; session starts GIMP's PNG exporter once. Each case takes two rows of cells
; the picture's size from `sheet-top` down (its manifest says where): row 0
; holds the image as GIMP flattens it, then each layer's own pixels from the
; base up (layer K in column K), in RGBA; row 1 the thumbnail loader's
; preview, then each layer's mask (nothing where there is none).
(define sheet (car (gimp-image-new 1 1 RGB)))
(define sheet-top 0)

(define (place-layer layer left top)
  (gimp-image-insert-layer sheet layer 0 -1)
  (if (not (= (car (gimp-layer-get-mask layer)) -1)) (gimp-layer-remove-mask layer MASK-DISCARD))
  (gimp-layer-set-offsets layer left top))

(define (place drawable left top)
  (place-layer (car (gimp-layer-new-from-drawable drawable sheet)) left top))

(define (place-cells image file thumbnail-size dir)
  (let ((width (car (gimp-image-width image)))
        (height (car (gimp-image-height image))))
    (let loop ((layers (reverse (vector->list (cadr (gimp-image-get-layers image))))) (left width))
      (if (pair? layers)
          (let ((mask (car (gimp-layer-get-mask (car layers)))))
            (place (car layers) left sheet-top)
            (if (not (= mask -1)) (place mask left (+ sheet-top height)))
            (loop (cdr layers) (+ left width)))))
    (if thumbnail-size
        (let* ((result (file-trn-load-thumb file thumbnail-size))
               (preview (car result))
               (port (open-output-file (string-append dir "/thumbnail.txt"))))
          (write-words port "thumbnail" (car (gimp-image-width preview)) (car (gimp-image-height preview))
                       (cadr result) (caddr result) (cadddr result) (car (cddddr result)))
          (close-output-port port)
          (place (car (gimp-image-get-active-drawable preview)) 0 (+ sheet-top height))
          (gimp-image-delete preview)))
    (place (car (gimp-image-flatten image)) 0 sheet-top)
    (set! sheet-top (+ sheet-top (* 2 height)))))

(define (save-sheet file)
  (gimp-image-resize-to-layers sheet)
  (let ((ground (car (gimp-layer-new sheet (car (gimp-image-width sheet)) (car (gimp-image-height sheet))
                                     RGBA-IMAGE "ground" 100 LAYER-MODE-NORMAL))))
    (gimp-image-insert-layer sheet ground 0 -1)
    (gimp-image-lower-item-to-bottom sheet ground))
  (save-png sheet (car (gimp-image-merge-visible-layers sheet CLIP-TO-BOTTOM-LAYER)) file))

(define (image-count) (car (gimp-image-list)))

; A picture GIMP must open, and the size asked of the thumbnail loader (#f:
; it is not asked).
(define (open-case dir file thumbnail-size)
  (let* ((image (car (gimp-file-load RUN-NONINTERACTIVE file file)))
         (port (open-output-file (string-append dir "/manifest.txt"))))
    (write-manifest image port)
    (write-words port "sheet" sheet-top)
    (close-output-port port)
    (place-cells image file thumbnail-size dir)
    (gimp-image-delete image)))

; A picture GIMP must refuse: the markers around the load let the checker find
; GIMP's error line for it, and how many images there are before and after it.
(define (broken-case name file)
  (display (string-append "\n@@ images before " name " " (number->string (image-count)) "\n"))
  (display (string-append "\n@@ broken " name "\n"))
  (gimp-file-load RUN-NONINTERACTIVE file file))

(define (broken-thumbnail-case name file)
  (display (string-append "\n@@ broken thumbnail " name "\n"))
  (file-trn-load-thumb file 128))

(define (after-broken-case name)
  (display (string-append "\n@@ images after " name " " (number->string (image-count)) "\n")))

